/*
 * Synthesises what the benchmarks run on: a stereo signal in memory and a sound pack in the
 * temporary folder. Both are built by function-local statics, so the first call does the work and
 * later calls return the same object. The pack writer and the seconds total share the slice length
 * formulas, so the total needs no reading back of config.json. Removing the pack does not reset
 * its static: a later request returns the path without writing the files again.
 */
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

// At 550 ms a key, the last one starts at 54.45 s, so its release slice still ends inside the
// minute.
constexpr int kPackKeys = 100;

// Key k's press starts at k * 550 ms, its release 275 ms later; each lasts 60 to 150 ms.
int press_ms(int key) {
  // Key 3 gives 111 % 91 = 20, so 80 ms. The longest slice, 150 ms, ends before the release 275 ms
  // later.
  return 60 + (key * 37) % 91;
}
int release_ms(int key) {
  return 60 + (key * 53) % 91;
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
      // The top 24 bits fit a float exactly, giving noise from -0.5 up to just under 0.5.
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
    constexpr int kClickFrames = 6000;
    // Computed from the click's index, so that truncating 12127.5 frames to 12127 never adds up
    // over the minute.
    const auto click_start = [](int click) { return static_cast<int>(click * 0.275 * kPackRate); };
    SF_INFO info{};
    info.samplerate = kPackRate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open((dir / "sound.ogg").c_str(), SFM_WRITE, &info);
    if (file == nullptr) std::abort();
    // Made and written a block at a time (the Vorbis encoder behind the writer wants modest
    // blocks), so that this process never holds the minute: a program it starts inherits its peak
    // memory as a floor under the program's own.
    constexpr int kBlock = 4096;
    std::vector<float> block(2 * kBlock);
    std::uint32_t noise = 99;
    // Kept across blocks, since a click can straddle two: click 1 starts at frame 12127 and goes
    // on in the block at 12288 with i = 161.
    int click = 0;
    for (int at = 0; at < kFrames; at += kBlock) {
      const int frames = std::min(kBlock, kFrames - at);
      std::fill(block.begin(), block.end(), 0.0f);
      for (int f = 0; f < frames; ++f) {
        while (click * 0.275 < 59.5 && click_start(click) + kClickFrames <= at + f) ++click;
        if (!(click * 0.275 < 59.5) || at + f < click_start(click)) continue;
        const int i = at + f - click_start(click);
        noise = noise * 1664525u + 1013904223u;
        const float n = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
        const float v = 0.8f * n * std::exp(-static_cast<float>(i) / 900.0f);
        block[2 * static_cast<std::size_t>(f)] = v;
        block[2 * static_cast<std::size_t>(f) + 1] = 0.9f * v;
      }
      sf_writef_float(file, block.data(), frames);
    }
    sf_close(file);

    std::string defines;
    std::string releases;
    int key = 0;
    for (const auto name : vorpell::listen_key::accepted_key_names()) {
      // Skipped names do not advance `key`, so the slices stay evenly spaced. The seconds total
      // relies on enough names being left to reach kPackKeys.
      if (name == "Fn" || name == "Unknown" || key == kPackKeys) continue;
      const int start_ms = key * 550;
      const char* sep = key == 0 ? "" : ", ";
      defines += fmt::format("{}\"{}\": [{}, {}]", sep, name, start_ms, press_ms(key));
      releases += fmt::format("{}\"{}\": [{}, {}]", sep, name, start_ms + 275, release_ms(key));
      ++key;
    }
    std::ofstream(dir / "config.json")
        << fmt::format("{{\"defines\": {{{}}}, \"releases\": {{{}}}}}", defines, releases);
    return dir;
  }();
  return folder;
}

double realistic_pack_sliced_seconds() {
  int ms = 0;
  for (int key = 0; key < kPackKeys; ++key) ms += press_ms(key) + release_ms(key);
  return ms / 1000.0;
}

void remove_realistic_pack() {
  std::error_code ignored;
  std::filesystem::remove_all(pack_folder(), ignored);
}

}  // namespace vorpell::bench
