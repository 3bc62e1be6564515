// How the benchmarks run their peers: libsoxr converting a clip, sox's command lines, and a whole
// program started and waited for, so that every comparison runs both sides the same way.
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

// sox's rate effect at the precision and over the band of our resampler, as the arguments that
// follow the output file: its 20-bit filter (-h), flat with no roll-off (-f) to kOurBand of the
// input's Nyquist frequency (-B, in percent), the same as soxr_convert(in, out_rate, SOXR_HQ,
// kOurBand). sox's default (`-r RATE`) rolls off from 95 % instead. -f and -B are missing from
// sox's usage text but are options of its rate effect all the same; the residual that the ratios
// print beside them shows that they took.
[[nodiscard]] std::vector<std::string> sox_rate_like_ours(std::uint32_t out_rate);

// sox converting interleaved stereo at kPackRate through `effect` (sox_rate_like_ours(), ...), by
// way of raw float files in `scratch`: the same filter as the whole-file conversion, to measure
// its residual.
[[nodiscard]] Result<std::vector<float>> sox_convert(std::span<const float> in,
                                                     const std::vector<std::string>& effect,
                                                     const std::filesystem::path& scratch);

struct ProcessCost {
  double wall_ms = 0;  // from the start to the reaping
  double cpu_ms = 0;   // user and system, all threads
  long minor_faults = 0;
  // The most memory the process held at once. posix_spawn lends the new process its starter's
  // memory until the program is loaded, so the starter's peak is a floor under this one.
  long peak_rss_kib = 0;
};

// Starts `argv` directly (looked up on the PATH, no shell) with its output thrown away, and waits
// for it. An error when it cannot start or does not exit with status 0.
[[nodiscard]] Result<ProcessCost> run_process(const std::vector<std::string>& argv);

// A program built beside the running one.
[[nodiscard]] std::filesystem::path sibling_program(std::string_view name);

// The command lines set side by side, for the pack in `folder`, each run once per process:
// bench_load_pack (beside the running program) with `flags` before the folder,
[[nodiscard]] std::vector<std::string> load_pack_command(const std::string& folder,
                                                         const std::vector<std::string>& flags);
// sox decoding the pack's audio file and throwing each block away (its null output),
[[nodiscard]] std::vector<std::string> sox_decode_command(const std::string& folder);
// and sox converting the whole file to `out_rate` stereo floats with sox_rate_like_ours(),
// written to /dev/null.
[[nodiscard]] std::vector<std::string> sox_convert_command(const std::string& folder,
                                                           std::uint32_t out_rate);

}  // namespace vorpell::bench
