// Rows of one run to set side by side:
//   BM_FftResampler, BM_SoxrOurBand   the same conversion of the same signal at the same precision
//                                     over the same band, each call making and freeing its
//                                     converter; BM_SoxrVeryHighQuality is soxr's most precise
//   BM_DecodeProcess,                 a fresh process decoding the pack's audio file into memory,
//     BM_SoxDecodeProcess             next to a fresh sox decoding it to its null output
//   BM_WholeFileLoadProcess,          a fresh process resampling the whole file to 48 kHz stereo
//     BM_SoxConvertProcess            (the keys' slices laid end to end over it), next to a fresh
//                                     sox converting it at the precision and band of ours
//   BM_LoadPackProcess                the program's own load, which resamples only the key slices:
//                                     less work than BM_SoxConvertProcess, shown beside it
// Every process is started without a shell. BM_LoadPackTo48k is the load alone, warm, in this
// process: it has no peer here. bench_soundpack_ratios gives the same comparisons as ratios, the
// two sides taking turns.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pack.hpp"
#include "peers.hpp"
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
  for (auto _ : state) {
    auto resampler = FftResampler::create(kInRate, kOutRate, 2);
    if (!resampler.ok()) {
      state.SkipWithError(resampler.error().outer().c_str());
      return;
    }
    benchmark::DoNotOptimize(resampler->process_all(in));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size() / 2));
}
BENCHMARK(BM_FftResampler)->Unit(benchmark::kMillisecond);

void soxr_rows(benchmark::State& state, unsigned long recipe, double flat_to) {
  const auto& in = test_signal();
  for (auto _ : state) {
    auto out = vorpell::bench::soxr_convert(in, kOutRate, recipe, flat_to);
    if (!out.ok()) {
      state.SkipWithError(out.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size() / 2));
}
void BM_SoxrOurBand(benchmark::State& state) {
  soxr_rows(state, SOXR_HQ, vorpell::bench::kOurBand);
}
BENCHMARK(BM_SoxrOurBand)->Unit(benchmark::kMillisecond);
void BM_SoxrVeryHighQuality(benchmark::State& state) {
  soxr_rows(state, SOXR_VHQ, 0);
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

void process_rows(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const auto cost = vorpell::bench::run_process(argv);
    if (!cost.ok()) {
      state.SkipWithError(cost.error().chain().c_str());
      return;
    }
  }
}
void BM_DecodeProcess(benchmark::State& state) {
  process_rows(state,
               vorpell::bench::load_pack_command(realistic_pack().string(), {"--decode-only"}));
}
BENCHMARK(BM_DecodeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SoxDecodeProcess(benchmark::State& state) {
  process_rows(state, vorpell::bench::sox_decode_command(realistic_pack().string()));
}
BENCHMARK(BM_SoxDecodeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void load_rows(benchmark::State& state, std::vector<std::string> flags) {
  flags.insert(flags.begin(), {"--rate", std::to_string(kOutRate), "--channels", "2"});
  process_rows(state, vorpell::bench::load_pack_command(realistic_pack().string(), flags));
}
void BM_WholeFileLoadProcess(benchmark::State& state) {
  load_rows(state, {"--whole-file"});
}
BENCHMARK(BM_WholeFileLoadProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SoxConvertProcess(benchmark::State& state) {
  process_rows(state, vorpell::bench::sox_convert_command(realistic_pack().string(), kOutRate));
}
BENCHMARK(BM_SoxConvertProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LoadPackProcess(benchmark::State& state) {
  load_rows(state, {});
}
BENCHMARK(BM_LoadPackProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorpell::bench::remove_realistic_pack();
  return 0;
}
