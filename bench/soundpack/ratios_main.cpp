// Whether loading is fast enough, each figure against a peer doing the same work in the same way,
// the two taking turns so that both see the same machine; every ratio is taken pair by pair and
// given as the median with the lowest and highest pair (lower is better for whole processes,
// higher for the resampler). The generated pack is a minute of 44.1 kHz stereo Ogg Vorbis with a
// hundred keys, a press and a release slice each. Whole processes, each started directly without
// a shell, each once untimed first so that files and libraries are in the page cache:
//
//   decoding alone       bench_load_pack --decode-only (the pack's audio file decoded into memory
//                        and kept whole, as a load keeps it) next to `sox sound.ogg -n` (decoded,
//                        each block thrown away by sox's null output)
//   the whole file       bench_load_pack --whole-file --rate 48000 --channels 2: the keys' slices
//                        laid end to end over the whole minute, so that every frame is decoded,
//                        cut, faded and resampled to 48 kHz stereo once, on all threads and on one;
//                        next to sox converting the whole file to 48 kHz stereo floats with its
//                        rate effect at the precision and band of ours (sox_rate_like_ours: 20 bit,
//                        flat to 21.44 kHz), written to /dev/null. Both filters' residuals against
//                        exact tones are printed beside the ratios
//   the program's job    the plain load, which resamples only the key slices (about a third of
//                        the minute), next to the same sox conversion of the whole file: not the
//                        same work, shown for what a pack load costs against that conversion
//
// and in this process:
//
//   resampler / soxr     both warm: making a converter, converting ten seconds of stereo from
//                        44.1 to 48 kHz and freeing it, next to libsoxr doing the same. Each
//                        converter's residual against exact tones to 21.4 kHz is printed beside
//                        its ratio; the peer to quote is soxr at the precision and over the band
//                        nearest ours (20 bit, flat to 21.44 kHz), which the output marks; its
//                        stock HQ and VHQ recipes follow
//
//   bench_soundpack_ratios [repetitions, default 11]
//
// Needs sox on the PATH and bench_load_pack beside this program.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <malloc.h>
#include <soxr.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_pack.hpp"
#include "peers.hpp"
#include "vorpell/soundpack/resampler.hpp"

namespace {

using vorpell::bench::kPackRate;
using vorpell::bench::ProcessCost;

constexpr std::uint32_t kOutRate = 48000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  const double median =
      values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
  return {median, values.front(), values.back()};
}

std::string describe(const std::vector<double>& ratios) {
  const Spread s = spread(ratios);
  return fmt::format("{:.2f} ({:.2f}-{:.2f}, {} pairs)", s.median, s.low, s.high, ratios.size());
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// ---- the resampler ----

using Convert = std::function<std::vector<float>(std::span<const float>)>;

struct Converter {
  std::string name;
  Convert convert;
};

std::vector<float> convert_ours(std::span<const float> in) {
  auto resampler = vorpell::soundpack::FftResampler::create(kPackRate, kOutRate, 2);
  if (!resampler.ok()) fail(resampler.error().chain());
  return resampler->process_all(in);
}

Convert soxr_at(unsigned long recipe, double flat_to = 0) {
  return [recipe, flat_to](std::span<const float> in) {
    auto out = vorpell::bench::soxr_convert(in, kOutRate, recipe, flat_to);
    if (!out.ok()) fail(out.error().chain());
    return std::move(*out);
  };
}

// Tones from the bottom of the band to 21.4 kHz, up to where our filter holds its precision; the
// two above show where each converter's band ends and count for neither's residual.
constexpr double kTones[] = {20,    100,   1000,  5000,  10000, 15000,
                             19000, 20000, 21000, 21400, 21500, 21600};
constexpr double kBandTop = 21400;

// The converter's error on one tone, in dB against the tone: a second and a half of stereo (sine
// on the left, cosine on the right, half of full scale) in, compared with the exact tone at
// 48 kHz, away from the clip's ends where the filter rings on the sudden start and stop.
double residual_db(const Convert& convert, double hz) {
  constexpr double kAmplitude = 0.5;
  const auto tone = [&](std::size_t frame, std::uint32_t rate, int channel) {
    return kAmplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate +
                                 channel * std::numbers::pi / 2);
  };
  constexpr std::size_t kInFrames = kPackRate * 3 / 2;
  std::vector<float> in(2 * kInFrames);
  for (std::size_t i = 0; i < kInFrames; ++i) {
    for (int c = 0; c < 2; ++c) in[2 * i + c] = static_cast<float>(tone(i, kPackRate, c));
  }
  const std::vector<float> out = convert(in);
  constexpr std::size_t kEdge = kOutRate / 4;
  constexpr std::size_t kOutFrames = kInFrames * kOutRate / kPackRate;
  if (out.size() / 2 < kOutFrames - kEdge) fail("too little output for the residual");
  double error = 0, signal = 0;
  for (std::size_t i = kEdge; i < kOutFrames - kEdge; ++i) {
    for (int c = 0; c < 2; ++c) {
      const double exact = tone(i, kOutRate, c);
      error += (out[2 * i + c] - exact) * (out[2 * i + c] - exact);
      signal += exact * exact;
    }
  }
  return 10 * std::log10(error / signal);
}

// The worst and the best residual over the tones in the band, in dB.
struct Residuals {
  double worst = -1e9, best = 1e9;
};

Residuals band_residuals(const Convert& convert) {
  Residuals r;
  for (const double hz : kTones) {
    if (hz > kBandTop) continue;
    const double db = residual_db(convert, hz);
    r.worst = std::max(r.worst, db);
    r.best = std::min(r.best, db);
  }
  return r;
}

double timed(const Convert& convert, std::span<const float> in, long& faults) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<float> out = convert(in);
  const double ms = millis_since(start);
  ::getrusage(RUSAGE_SELF, &after);
  if (out.empty()) fail("no output");
  faults = after.ru_minflt - before.ru_minflt;
  return ms;
}

void compare_resamplers(int repetitions) {
  // Every buffer of a call, however large, from the heap, which keeps what is freed: with the
  // allocator's own thresholds, which move with what the process has freed so far, a converter
  // whose buffers are a little larger than another's can be given fresh pages, and pay their
  // faults, on every call. The comparison is of the converters, not of where their buffers land.
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  const std::vector<Converter> converters = {
      {"ours", convert_ours},
      {"soxr HQ flat", soxr_at(SOXR_HQ, vorpell::bench::kOurBand)},
      {"soxr HQ", soxr_at(SOXR_HQ)},
      {"soxr VHQ", soxr_at(SOXR_VHQ)}};
  const std::size_t n = converters.size();

  const double nyquist = kPackRate / 2000.0;
  fmt::print(
      "Resampler, 44.1 -> 48 kHz stereo.\n"
      "  soxr HQ flat: 20 bit precision, flat (no roll-off) to {} of {} kHz = {:.2f} kHz\n"
      "  soxr HQ, soxr VHQ: its 20 and 28 bit recipes as they come, rolling off from ~15 kHz\n"
      "Residual against the exact tone in dB (sine left, cosine right, 1.5 s, ends left out):\n"
      "{:>8}",
      vorpell::bench::kOurBand, nyquist, vorpell::bench::kOurBand * nyquist, "Hz");
  for (const auto& c : converters) fmt::print(" {:>13}", c.name);
  fmt::print("\n");
  std::vector<double> worst(n, -1e9), best(n, 1e9);
  bool edge = false;
  for (const double hz : kTones) {
    if (hz > kBandTop && !edge) {
      edge = true;
      fmt::print("  band edge, not counted in the residuals below:\n");
    }
    fmt::print("{:>8.0f}", hz);
    for (std::size_t k = 0; k < n; ++k) {
      const double db = residual_db(converters[k].convert, hz);
      if (hz <= kBandTop) {
        worst[k] = std::max(worst[k], db);
        best[k] = std::min(best[k], db);
      }
      fmt::print(" {:>13.1f}", db);
    }
    fmt::print("\n");
  }
  // The fair peer is the one as precise as ours over the same band, not more and not less.
  std::size_t nearest = 1;
  for (std::size_t k = 2; k < n; ++k) {
    if (std::abs(worst[k] - worst[0]) < std::abs(worst[nearest] - worst[0])) nearest = k;
  }

  const auto& signal = vorpell::bench::test_signal();
  fmt::print(
      "\nResampler speed, all in this process and warm (one untimed call each first); a call makes "
      "the converter, converts {} s of stereo and frees it:\n",
      signal.size() / 2 / kPackRate);
  long faults = 0;
  for (const auto& c : converters) timed(c.convert, signal, faults);
  std::vector<std::vector<double>> ms(n), fault_counts(n);
  fmt::print("{:>5}", "rep");
  for (const auto& c : converters) fmt::print(" {:>13}", c.name);
  fmt::print("  (ms)\n");
  for (int r = 0; r < repetitions; ++r) {
    // Each repetition starts with the next converter, so that none always follows another.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = (i + static_cast<std::size_t>(r)) % n;
      ms[k].push_back(timed(converters[k].convert, signal, faults));
      fault_counts[k].push_back(static_cast<double>(faults));
    }
    fmt::print("{:>5}", r + 1);
    for (std::size_t k = 0; k < n; ++k) fmt::print(" {:>13.1f}", ms[k].back());
    fmt::print("\n");
  }
  fmt::print(
      "frames per second, ours / soxr (higher is better); residual to {:.1f} kHz, worst to "
      "best:\n",
      kBandTop / 1000);
  for (std::size_t k = 1; k < n; ++k) {
    std::vector<double> ratios;
    for (int r = 0; r < repetitions; ++r) ratios.push_back(ms[k][r] / ms[0][r]);
    fmt::print(
        "  ours / {:<14} {}  residual ours {:.1f} to {:.1f} dB, soxr {:.1f} to {:.1f} dB{}\n",
        converters[k].name + ":", describe(ratios), worst[0], best[0], worst[k], best[k],
        k == nearest ? "  <- nearest precision" : "");
  }
  fmt::print("minor page faults per call (medians):");
  for (std::size_t k = 0; k < n; ++k) {
    fmt::print(" {} {:.0f}{}", converters[k].name, spread(fault_counts[k]).median,
               k + 1 < n ? "," : "\n");
  }
}

// ---- whole processes ----

ProcessCost run_process(const std::vector<std::string>& argv) {
  auto cost = vorpell::bench::run_process(argv);
  if (!cost.ok()) fail(cost.error().chain());
  return *cost;
}

struct Command {
  std::string name;  // a column heading
  std::vector<std::string> argv;
};

// Every command once untimed, then `repetitions` rounds of all of them in turn, forwards and
// backwards by turns so that none always follows another. Each command's costs, in order.
std::vector<std::vector<ProcessCost>> take_turns(const std::vector<Command>& commands,
                                                 int repetitions) {
  for (const auto& c : commands) fmt::print("  {:<10} {}\n", c.name + ":", fmt::join(c.argv, " "));
  for (const auto& c : commands) run_process(c.argv);
  std::vector<std::vector<ProcessCost>> costs(commands.size());
  fmt::print("{:>5}", "rep");
  for (const auto& c : commands) fmt::print(" {:>10}", c.name);
  fmt::print("  (wall ms)\n");
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::size_t k = r % 2 == 0 ? i : commands.size() - 1 - i;
      costs[k].push_back(run_process(commands[k].argv));
    }
    fmt::print("{:>5}", r + 1);
    for (const auto& c : costs) fmt::print(" {:>10.1f}", c.back().wall_ms);
    fmt::print("\n");
  }
  return costs;
}

// Wall and CPU time of `ours` over `peer`'s, pair by pair.
void print_ratios(std::string_view label, const std::vector<ProcessCost>& ours,
                  const std::vector<ProcessCost>& peer) {
  std::vector<double> wall, cpu;
  for (std::size_t r = 0; r < ours.size(); ++r) {
    wall.push_back(ours[r].wall_ms / peer[r].wall_ms);
    cpu.push_back(ours[r].cpu_ms / peer[r].cpu_ms);
  }
  fmt::print("  {:<34} wall {}, CPU time of all threads {}\n", label, describe(wall),
             describe(cpu));
}

void print_memory(const std::vector<Command>& commands,
                  const std::vector<std::vector<ProcessCost>>& costs) {
  const auto median = [](const std::vector<ProcessCost>& runs, auto field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(static_cast<double>(field(run)));
    return spread(values).median;
  };
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  fmt::print(
      "  peak memory, MiB (a program started from here inherits this one's, {:.1f}, as a floor):",
      static_cast<double>(self.ru_maxrss) / 1024.0);
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const double kib = median(costs[k], [](const ProcessCost& c) { return c.peak_rss_kib; });
    fmt::print(" {} {:.1f}{}{}", commands[k].name, kib / 1024.0,
               kib <= static_cast<double>(self.ru_maxrss) ? " (the floor: at most that)" : "",
               k + 1 < commands.size() ? "," : "\n");
  }
  fmt::print("  minor page faults:");
  for (std::size_t k = 0; k < commands.size(); ++k) {
    fmt::print(" {} {:.0f}{}", commands[k].name,
               median(costs[k], [](const ProcessCost& c) { return c.minor_faults; }),
               k + 1 < commands.size() ? "," : "  (medians)\n\n");
  }
}

void compare_processes(const std::string& folder, int repetitions) {
  using vorpell::bench::load_pack_command;
  const std::vector<std::string> to_48k = {"--rate", std::to_string(kOutRate), "--channels", "2"};
  const auto load = [&](const std::vector<std::string>& flags) {
    std::vector<std::string> all = to_48k;
    all.insert(all.end(), flags.begin(), flags.end());
    return load_pack_command(folder, all);
  };
  const auto effect = vorpell::bench::sox_rate_like_ours(kOutRate);

  fmt::print(
      "Decoding alone, whole process against whole process. Ours decodes the minute to 32-bit "
      "floats and keeps it whole, as a load must; sox throws each block away:\n");
  const std::vector<Command> decoding = {{"decode", load_pack_command(folder, {"--decode-only"})},
                                         {"sox -n", vorpell::bench::sox_decode_command(folder)}};
  const auto decoded = take_turns(decoding, repetitions);
  print_ratios("decode only / sox -n:", decoded[0], decoded[1]);
  print_memory(decoding, decoded);

  const double sliced = vorpell::bench::realistic_pack_sliced_seconds();
  const Residuals ours = band_residuals(convert_ours);
  const Residuals sox = band_residuals([&](std::span<const float> in) {
    auto out = vorpell::bench::sox_convert(in, effect, folder);
    if (!out.ok()) fail(out.error().chain());
    return std::move(*out);
  });
  fmt::print(
      "The minute to 48 kHz stereo, whole process against whole process. sox converts the whole "
      "file with `{}`: 20 bit, flat to {:.2f} % of the input band, the precision and band of our "
      "resampler (residual to {:.1f} kHz, worst to best: ours {:.1f} to {:.1f} dB, sox {:.1f} to "
      "{:.1f} dB). \"whole\" lays the keys' slices end to end over the whole file, the same work; "
      "\"slices\" is the program's own load, which resamples only the slices ({:.1f} s of the "
      "60 s); \"1t\" on one thread, as sox works:\n",
      fmt::join(effect, " "), vorpell::bench::kOurBand * 100, kBandTop / 1000, ours.worst,
      ours.best, sox.worst, sox.best, sliced);
  const std::vector<Command> converting = {
      {"whole", load({"--whole-file"})},
      {"whole 1t", load({"--whole-file", "--threads", "1"})},
      {"slices", load({})},
      {"slices 1t", load({"--threads", "1"})},
      {"sox", vorpell::bench::sox_convert_command(folder, kOutRate)}};
  const auto converted = take_turns(converting, repetitions);
  fmt::print("same work, every frame of the file resampled:\n");
  print_ratios("whole file / sox:", converted[0], converted[4]);
  print_ratios("whole file on one thread / sox:", converted[1], converted[4]);
  fmt::print("the program's own job, only the key slices resampled (less work than sox's):\n");
  print_ratios("pack load / sox:", converted[2], converted[4]);
  print_ratios("pack load on one thread / sox:", converted[3], converted[4]);
  print_memory(converting, converted);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  compare_processes(vorpell::bench::realistic_pack().string(), repetitions);
  compare_resamplers(repetitions);
  vorpell::bench::remove_realistic_pack();
  return 0;
}
