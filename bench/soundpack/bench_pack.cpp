#include "bench_pack.hpp"

#include <fmt/format.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "vorpell/common/key.hpp"

namespace vorpell::bench {
namespace {

std::filesystem::path pack_folder() {
  return std::filesystem::temp_directory_path() / fmt::format("vorpell-bench-pack-{}", ::getpid());
}

}  // namespace

// Ten seconds of stereo: a tone on the left, noise on the right.
const std::vector<float>& test_signal() {
  static const std::vector<float> signal = [] {
    constexpr std::size_t kFrames = 10 * kPackRate;
    std::vector<float> s(2 * kFrames);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < kFrames; ++i) {
      s[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / kPackRate));
      state = state * 1664525u + 1013904223u;
      s[2 * i + 1] = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return s;
  }();
  return signal;
}

const std::filesystem::path& realistic_pack() {
  static const std::filesystem::path folder = [] {
    auto dir = pack_folder();
    std::filesystem::create_directories(dir);
    constexpr int kFrames = 60 * kPackRate;
    std::vector<float> pcm(2 * static_cast<std::size_t>(kFrames), 0.0f);
    std::uint32_t noise = 99;
    for (int click = 0; click * 0.275 < 59.5; ++click) {
      const int begin = static_cast<int>(click * 0.275 * kPackRate);
      for (int i = 0; i < 6000 && begin + i < kFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float n = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
        const float v = 0.8f * n * std::exp(-static_cast<float>(i) / 900.0f);
        pcm[2 * static_cast<std::size_t>(begin + i)] = v;
        pcm[2 * static_cast<std::size_t>(begin + i) + 1] = 0.9f * v;
      }
    }
    SF_INFO info{};
    info.samplerate = kPackRate;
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

void remove_realistic_pack() {
  std::error_code ignored;
  std::filesystem::remove_all(pack_folder(), ignored);
}

}  // namespace vorpell::bench
