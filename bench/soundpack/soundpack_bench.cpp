// The resampler next to libsoxr at its very-high-quality setting on the same signal, and a whole
// pack load next to sox converting the same file to 48 kHz. Compare rows of one run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "vorpell/common/key.hpp"
#include "vorpell/soundpack/pack_loader.hpp"
#include "vorpell/soundpack/resampler.hpp"

namespace {

using vorpell::soundpack::FftResampler;

constexpr std::uint32_t kInRate = 44100;
constexpr std::uint32_t kOutRate = 48000;

// Ten seconds of stereo: a tone on the left, noise on the right.
const std::vector<float>& test_signal() {
  static const std::vector<float> signal = [] {
    constexpr std::size_t kFrames = 10 * kInRate;
    std::vector<float> s(2 * kFrames);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < kFrames; ++i) {
      s[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / kInRate));
      state = state * 1664525u + 1013904223u;
      s[2 * i + 1] = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return s;
  }();
  return signal;
}

void BM_FftResampler(benchmark::State& state) {
  const auto& in = test_signal();
  auto resampler = FftResampler::create(kInRate, kOutRate, 2);
  if (!resampler.ok()) {
    state.SkipWithError(resampler.error().outer().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(resampler->process_all(in));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size() / 2));
}
BENCHMARK(BM_FftResampler)->Unit(benchmark::kMillisecond);

void BM_SoxrVeryHighQuality(benchmark::State& state) {
  const auto& in = test_signal();
  const std::size_t in_frames = in.size() / 2;
  std::vector<float> out(2 * (in_frames * kOutRate / kInRate + 1024));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  for (auto _ : state) {
    std::size_t done = 0;
    const soxr_error_t error =
        soxr_oneshot(kInRate, kOutRate, 2, in.data(), in_frames, nullptr, out.data(),
                     out.size() / 2, &done, &io, &quality, nullptr);
    if (error != nullptr) {
      state.SkipWithError(error);
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in_frames));
}
BENCHMARK(BM_SoxrVeryHighQuality)->Unit(benchmark::kMillisecond);

// A realistic pack: a minute of 44.1 kHz stereo Ogg Vorbis holding a click every 0.55 s, and
// about a hundred keys with a press and a release slice of 60 to 150 ms each.
const std::filesystem::path& realistic_pack() {
  static const std::filesystem::path folder = [] {
    auto dir =
        std::filesystem::temp_directory_path() / fmt::format("vorpell-bench-pack-{}", ::getpid());
    std::filesystem::create_directories(dir);
    constexpr int kFrames = 60 * kInRate;
    std::vector<float> pcm(2 * static_cast<std::size_t>(kFrames), 0.0f);
    std::uint32_t noise = 99;
    for (int click = 0; click * 0.275 < 59.5; ++click) {
      const int begin = static_cast<int>(click * 0.275 * kInRate);
      for (int i = 0; i < 6000 && begin + i < kFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float n = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
        const float v = 0.8f * n * std::exp(-static_cast<float>(i) / 900.0f);
        pcm[2 * static_cast<std::size_t>(begin + i)] = v;
        pcm[2 * static_cast<std::size_t>(begin + i) + 1] = 0.9f * v;
      }
    }
    SF_INFO info{};
    info.samplerate = kInRate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open((dir / "sound.ogg").c_str(), SFM_WRITE, &info);
    if (file == nullptr) std::abort();
    // The Vorbis encoder behind the writer wants modest blocks.
    for (int at = 0; at < kFrames; at += 4096) {
      sf_writef_float(file, pcm.data() + 2 * static_cast<std::size_t>(at),
                      std::min(4096, kFrames - at));
    }
    sf_close(file);

    std::string defines;
    std::string releases;
    int key = 0;
    for (const auto name : vorpell::listen_key::accepted_key_names()) {
      if (name == "Fn" || name == "Unknown" || key == 100) continue;
      const int press_ms = key * 550;
      const int press_len = 60 + (key * 37) % 91;
      const int release_len = 60 + (key * 53) % 91;
      const char* sep = key == 0 ? "" : ", ";
      defines += fmt::format("{}\"{}\": [{}, {}]", sep, name, press_ms, press_len);
      releases += fmt::format("{}\"{}\": [{}, {}]", sep, name, press_ms + 275, release_len);
      ++key;
    }
    std::ofstream(dir / "config.json")
        << fmt::format("{{\"defines\": {{{}}}, \"releases\": {{{}}}}}", defines, releases);
    return dir;
  }();
  return folder;
}

void BM_LoadPackTo48k(benchmark::State& state) {
  const auto folder = realistic_pack().string();
  std::size_t sounds = 0;
  for (auto _ : state) {
    auto pack = vorpell::soundpack::load_soundpack_for_format(
        folder, vorpell::soundpack::OutputFormat{kOutRate, 2});
    if (!pack.ok()) {
      state.SkipWithError(pack.error().chain().c_str());
      return;
    }
    sounds = pack->sounds.size();
  }
  state.counters["sounds"] = static_cast<double>(sounds);
}
BENCHMARK(BM_LoadPackTo48k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxConvertTo48k(benchmark::State& state) {
  const std::string command =
      fmt::format("sox {} -r 48000 -t f32 /dev/null", (realistic_pack() / "sound.ogg").string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
  }
}
BENCHMARK(BM_SoxConvertTo48k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(
      std::filesystem::temp_directory_path() / fmt::format("vorpell-bench-pack-{}", ::getpid()),
      ignored);
  return 0;
}
