// The two figures that say whether loading is fast enough, each against a peer doing the same
// work in the same way, the two taking turns so that both see the same machine; every ratio is
// taken pair by pair and given as the median with the lowest and highest pair:
//
//   pack load / sox      whole process against whole process: a fresh bench_load_pack loading the
//                        generated minute-long pack once, to 48 kHz stereo, next to a fresh
//                        `sox pack/sound.ogg -r 48000 -t f32 /dev/null` on the same file; both
//                        started directly, without a shell (lower is better); also with the
//                        sounds made on one thread, as sox works
//   resampler / soxr     both in this process and warm: making a converter, converting ten seconds
//                        of stereo from 44.1 to 48 kHz and freeing it, next to libsoxr doing the
//                        same (higher is better). Each converter's residual against exact tones
//                        to 21.4 kHz is printed beside its ratio; the peer to quote is soxr at
//                        the precision and over the band nearest ours (20 bit, flat to 21.44 kHz),
//                        which the output marks; its stock HQ and VHQ recipes follow
//
//   bench_soundpack_ratios [repetitions, default 11]
//
// Needs sox on the PATH and bench_load_pack beside this program.
#include <fmt/format.h>
#include <fmt/ranges.h>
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

// ---- whole processes ----

ProcessCost run_process(const std::vector<std::string>& argv) {
  auto cost = vorpell::bench::run_process(argv);
  if (!cost.ok()) fail(cost.error().chain());
  return *cost;
}

void compare_processes(const std::string& folder, int repetitions) {
  const std::string loader = vorpell::bench::sibling_program("bench_load_pack").string();
  const std::vector<std::string> ours = {loader, "--rate", "48000", "--channels", "2", folder, "1"};
  std::vector<std::string> ours_one = ours;
  ours_one.insert(ours_one.end() - 2, {"--threads", "1"});
  const std::vector<std::string> sox = {
      "sox", folder + "/sound.ogg", "-r", "48000", "-t", "f32", "/dev/null"};

  fmt::print("Pack load, whole process against whole process, each started without a shell:\n");
  fmt::print("  ours: {}\n  sox:  {}\n", fmt::join(ours, " "), fmt::join(sox, " "));
  // Once each first, so that the files and libraries are in the page cache for every timed run.
  run_process(ours);
  run_process(sox);

  std::vector<double> wall, wall_one, cpu, cpu_one;
  std::vector<double> faults_ours, faults_sox;
  fmt::print("{:>5} {:>9} {:>12} {:>9} {:>11} {:>11}  (wall ms; minor page faults)\n", "rep",
             "ours", "ours 1 thr", "sox", "faults ours", "faults sox");
  for (int r = 0; r < repetitions; ++r) {
    // Alternate which goes first, so that neither always follows the other.
    ProcessCost a, one, s;
    if (r % 2 == 0) {
      a = run_process(ours);
      s = run_process(sox);
      one = run_process(ours_one);
    } else {
      one = run_process(ours_one);
      s = run_process(sox);
      a = run_process(ours);
    }
    fmt::print("{:>5} {:>9.1f} {:>12.1f} {:>9.1f} {:>11} {:>11}\n", r + 1, a.wall_ms, one.wall_ms,
               s.wall_ms, a.minor_faults, s.minor_faults);
    wall.push_back(a.wall_ms / s.wall_ms);
    wall_one.push_back(one.wall_ms / s.wall_ms);
    cpu.push_back(a.cpu_ms / s.cpu_ms);
    cpu_one.push_back(one.cpu_ms / s.cpu_ms);
    faults_ours.push_back(static_cast<double>(a.minor_faults));
    faults_sox.push_back(static_cast<double>(s.minor_faults));
  }
  fmt::print("pack load / sox, wall time:              {}  (lower is better)\n", describe(wall));
  fmt::print("pack load on one thread / sox, wall:     {}\n", describe(wall_one));
  fmt::print("pack load / sox, CPU time of all threads: {}\n", describe(cpu));
  fmt::print("pack load on one thread / sox, CPU time: {}\n", describe(cpu_one));
  fmt::print("minor page faults per process:           ours {:.0f}, sox {:.0f} (medians)\n\n",
             spread(faults_ours).median, spread(faults_sox).median);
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

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  compare_processes(vorpell::bench::realistic_pack().string(), repetitions);
  compare_resamplers(repetitions);
  vorpell::bench::remove_realistic_pack();
  return 0;
}
