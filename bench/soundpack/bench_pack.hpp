// The benchmarks' shared material: a realistic pack written to a temporary folder, and a stereo
// test signal for the resampler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vorpell::bench {

inline constexpr std::uint32_t kPackRate = 44100;

// A minute of 44.1 kHz stereo Ogg Vorbis holding a click every 0.275 s, and a hundred keys with
// a press and a release slice of 60 to 150 ms each, in schema 1. Written once per process into
// a folder named after the process; remove_realistic_pack() deletes it.
const std::filesystem::path& realistic_pack();
void remove_realistic_pack();
// Seconds of the minute that the pack's slices cover, the audio a load of it resamples.
double realistic_pack_sliced_seconds();

// Ten seconds of stereo at 44.1 kHz: a tone on the left, noise on the right.
const std::vector<float>& test_signal();

}  // namespace vorpell::bench
