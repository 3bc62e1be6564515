// The two figures that say whether loading is fast enough, each against a peer run in the same
// process, the two taking turns so that both see the same machine:
//
//   pack load / sox      a whole load of the generated minute-long pack to 48 kHz stereo, next
//                        to `sox pack/sound.ogg -r 48000 -t f32 /dev/null` on the same file
//                        (lower is better); also with the sounds made on one thread
//   resampler / soxr     frames per second of the resampler on ten seconds of stereo, next to
//                        libsoxr at its very-high-quality setting (higher is better)
//
//   bench_soundpack_ratios [repetitions, default 7]
//
// Prints every repetition's times and the median of each ratio.
#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_pack.hpp"
#include "vorpell/soundpack/pack_loader.hpp"
#include "vorpell/soundpack/resampler.hpp"

namespace {

using vorpell::bench::kPackRate;
using vorpell::soundpack::OutputFormat;

constexpr std::uint32_t kOutRate = 48000;

double millis(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void load(const std::string& folder, std::size_t threads) {
  const auto pack =
      vorpell::soundpack::load_soundpack_for_format(folder, OutputFormat{kOutRate, 2}, threads);
  if (!pack.ok()) fail(pack.error().chain());
  if (pack->sounds.size() != 200) fail(fmt::format("{} sounds", pack->sounds.size()));
}

void run_sox(const std::string& command) {
  if (std::system(command.c_str()) != 0) fail("sox failed: " + command);
}

void resample(const std::vector<float>& in) {
  auto resampler = vorpell::soundpack::FftResampler::create(kPackRate, kOutRate, 2);
  if (!resampler.ok()) fail(resampler.error().chain());
  const auto out = resampler->process_all(in);
  if (out.empty()) fail("no output");
}

void resample_soxr(const std::vector<float>& in, std::vector<float>& out) {
  const std::size_t frames = in.size() / 2;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  const soxr_error_t error =
      soxr_oneshot(kPackRate, kOutRate, 2, in.data(), frames, nullptr, out.data(), out.size() / 2,
                   &done, &io, &quality, &runtime);
  if (error != nullptr) fail(error);
  if (done + 1 < frames * kOutRate / kPackRate) fail(fmt::format("soxr gave {} frames", done));
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string folder = vorpell::bench::realistic_pack().string();
  const std::string sox = fmt::format("sox {}/sound.ogg -r 48000 -t f32 /dev/null", folder);
  const auto& signal = vorpell::bench::test_signal();
  std::vector<float> soxr_out(2 * (signal.size() / 2 * kOutRate / kPackRate + 1024));
  const std::size_t threads = vorpell::soundpack::bank_threads();

  // One of each first, so that files, caches and libraries are warm for every timed run.
  load(folder, threads);
  run_sox(sox);
  resample(signal);
  resample_soxr(signal, soxr_out);

  std::vector<double> load_ratio;
  std::vector<double> one_thread_ratio;
  std::vector<double> resampler_ratio;
  fmt::print("{:>4} {:>10} {:>12} {:>10} {:>12} {:>10}  (ms; load on {} threads)\n", "rep", "load",
             "load 1 thr", "sox", "resampler", "soxr", threads);
  for (int r = 0; r < repetitions; ++r) {
    // Alternate which of a pair goes first, so neither always follows the other.
    double t_load = 0, t_one = 0, t_sox = 0, t_ours = 0, t_soxr = 0;
    if (r % 2 == 0) {
      t_load = millis([&] { load(folder, threads); });
      t_sox = millis([&] { run_sox(sox); });
      t_one = millis([&] { load(folder, 1); });
      t_ours = millis([&] { resample(signal); });
      t_soxr = millis([&] { resample_soxr(signal, soxr_out); });
    } else {
      t_soxr = millis([&] { resample_soxr(signal, soxr_out); });
      t_ours = millis([&] { resample(signal); });
      t_one = millis([&] { load(folder, 1); });
      t_sox = millis([&] { run_sox(sox); });
      t_load = millis([&] { load(folder, threads); });
    }
    fmt::print("{:>4} {:>10.1f} {:>12.1f} {:>10.1f} {:>12.1f} {:>10.1f}\n", r + 1, t_load, t_one,
               t_sox, t_ours, t_soxr);
    load_ratio.push_back(t_load / t_sox);
    one_thread_ratio.push_back(t_one / t_sox);
    resampler_ratio.push_back(t_soxr / t_ours);
  }
  fmt::print("pack load / sox time:               {:.2f} (median of {})\n", median(load_ratio),
             repetitions);
  fmt::print("pack load on one thread / sox time: {:.2f}\n", median(one_thread_ratio));
  fmt::print("resampler / soxr VHQ frames per s:  {:.2f}\n", median(resampler_ratio));
  vorpell::bench::remove_realistic_pack();
  return 0;
}
