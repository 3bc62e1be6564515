// The resampler next to libsoxr at its very-high-quality setting on the same signal, and a whole
// pack load next to sox converting the same file to 48 kHz. Compare rows of one run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pack.hpp"
#include "vorpell/soundpack/pack_loader.hpp"
#include "vorpell/soundpack/resampler.hpp"

namespace {

using vorpell::bench::realistic_pack;
using vorpell::bench::test_signal;
using vorpell::soundpack::FftResampler;

constexpr std::uint32_t kInRate = 44100;
constexpr std::uint32_t kOutRate = 48000;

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
  vorpell::bench::remove_realistic_pack();
  return 0;
}
