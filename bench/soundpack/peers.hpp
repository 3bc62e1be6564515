// How the benchmarks run their peers: libsoxr converting a clip, and a whole program started and
// waited for, so that every comparison runs both sides the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::bench {

// The fraction of the input's Nyquist frequency up to which soxr is asked to stay flat when it
// stands in for our resampler: at 44.1 kHz this is 21.44 kHz, where our filter's band ends too.
inline constexpr double kOurBand = 0.9725;

// libsoxr converting interleaved stereo from kPackRate to `out_rate` in one call that makes and
// frees its converter, at one of its recipes (SOXR_HQ, ...). With `flat_to` above zero its
// response keeps the recipe's precision up to that fraction of the input's Nyquist frequency
// instead of rolling off before it.
[[nodiscard]] Result<std::vector<float>> soxr_convert(std::span<const float> in,
                                                      std::uint32_t out_rate, unsigned long recipe,
                                                      double flat_to = 0);

struct ProcessCost {
  double wall_ms = 0;  // from the start to the reaping
  double cpu_ms = 0;   // user and system, all threads
  long minor_faults = 0;
};

// Starts `argv` directly (looked up on the PATH, no shell) with its output thrown away, and waits
// for it. An error when it cannot start or does not exit with status 0.
[[nodiscard]] Result<ProcessCost> run_process(const std::vector<std::string>& argv);

// A program built beside the running one.
[[nodiscard]] std::filesystem::path sibling_program(std::string_view name);

}  // namespace vorpell::bench
