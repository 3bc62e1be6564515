// Mixer cost per 512-frame period at 48 kHz stereo, next to a mixer that takes a mutex in every
// callback and keeps its sounds in a vector. "period_fraction" is the share of the period's
// real time that one render takes; compare the two families of one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "vorpell/klep/mixer.hpp"

namespace {

using vorpell::klep::AudioSource;
using vorpell::klep::Mixer;
using vorpell::klep::PlayingSource;
using vorpell::klep::SampleBuffer;

constexpr std::size_t kFrames = 512;
constexpr std::uint32_t kRate = 48000;
constexpr double kPeriodSeconds = static_cast<double>(kFrames) / kRate;

AudioSource long_sound() {
  static const auto samples = [] {
    auto s = std::make_shared<SampleBuffer>(kRate * 2 * 2);  // two seconds
    for (std::size_t i = 0; i < s->size(); ++i) (*s)[i] = static_cast<float>(i % 97) / 200.0f;
    return std::shared_ptr<const SampleBuffer>(std::move(s));
  }();
  return AudioSource{samples, 0, kRate, 2};
}

void report(benchmark::State& state) {
  state.counters["period_fraction"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPeriodSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LockFreeMixer(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  Mixer mixer(kRate, 2);
  for (std::size_t i = 0; i < voices; ++i) mixer.add(PlayingSource(long_sound(), 0.5f));
  std::vector<float> out(kFrames * 2);
  for (auto _ : state) {
    mixer.render(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
    // The playback thread's share: free what ended and keep the voice count steady.
    for (std::size_t n = mixer.release_finished(); n > 0; --n) {
      mixer.add(PlayingSource(long_sound(), 0.5f));
    }
  }
  report(state);
}

// The obvious alternative: one mutex, taken by the device thread in every callback.
class LockingMixer {
 public:
  void add(PlayingSource source) {
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
  }
  std::size_t render(float* out, std::size_t frames) {
    std::lock_guard lock(mutex_);
    std::fill_n(out, frames * 2, 0.0f);
    std::size_t ended = 0;
    for (auto it = sources_.begin(); it != sources_.end();) {
      const std::size_t count = std::min(it->remaining(), frames * 2);
      const float* in = it->samples->data() + it->position;
      for (std::size_t i = 0; i < count; ++i) out[i] += in[i] * it->volume;
      it->position += count;
      if (it->remaining() == 0) {
        it = sources_.erase(it);
        ++ended;
      } else {
        ++it;
      }
    }
    return ended;
  }

 private:
  std::mutex mutex_;
  std::vector<PlayingSource> sources_;
};

void BM_LockingMixer(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  LockingMixer mixer;
  for (std::size_t i = 0; i < voices; ++i) mixer.add(PlayingSource(long_sound(), 0.5f));
  std::vector<float> out(kFrames * 2);
  for (auto _ : state) {
    for (std::size_t n = mixer.render(out.data(), kFrames); n > 0; --n) {
      mixer.add(PlayingSource(long_sound(), 0.5f));
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

BENCHMARK(BM_LockFreeMixer)->Arg(1)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_LockingMixer)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
