// Latency inside the program: from send_play_request of a key event to the first non-zero
// sample that the mixer renders, with a stand-in device thread rendering a 512-frame period
// every 512/48000 s on the steady clock. A period starts when the device thread wakes to render
// it, so the sound of an event can appear no earlier than in the first period that starts after
// its send: the wait until then is the part that no program can avoid, and is the peer.
//
// What each event adds of its own is its excess: from the start of its own next period to the
// moment the render that first carries its sound returns. When the sound makes that period the
// excess is the render itself; when it misses it, the event counts as missed and its excess
// takes in every further period until the sound appears. The excess is printed as p50, p99 and
// max beside its goal, p99 below 50 us, with the count of missed events; the unavoidable wait
// and the whole latency are printed beside it, and their ratios to it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "vorpell/klep/playback_thread.hpp"

namespace {

using namespace vorpell::klep;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vorpell::listen_key::Key;
using vorpell::listen_key::KeyEvent;
using vorpell::listen_key::KeyVariant;

constexpr std::size_t kFrames = 512;
constexpr std::uint32_t kRate = 48000;
const auto kPeriod = std::chrono::nanoseconds(1'000'000'000LL * kFrames / kRate);
// Period starts kept for looking back: far more than any event waits for its sound.
constexpr std::size_t kKeptPeriods = 256;

// A device whose thread renders on a fixed clock, notes when each period starts and when the
// render that first carries sound returns.
class ClockedBackend final : public OutputBackend {
 public:
  std::atomic<std::uint64_t> periods{0};  // periods begun so far
  std::array<std::atomic<Clock::rep>, kKeptPeriods> period_starts{};
  std::atomic<std::uint64_t> sound_period{0};  // written before first_sound
  std::atomic<Clock::rep> first_sound{0};      // 0 until sound appears

  Clock::time_point period_start(std::uint64_t period) const {
    return Clock::time_point(Clock::duration(period_starts[period % kKeptPeriods].load()));
  }

  ~ClockedBackend() override { stop(); }
  void stop() {
    running_ = false;
    if (device_.joinable()) device_.join();
  }

  std::optional<OutputDevice> default_output_device() override {
    return OutputDevice{"clocked", {kRate, 2}};
  }
  std::vector<OutputConfig> supported_configs(const OutputDevice&) override { return {}; }
  vorpell::Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice&,
                                                             const OutputConfig& config,
                                                             BufferSize size,
                                                             StreamErrorCallback) override {
    auto stream = std::make_unique<Stream>(config, size);
    Mixer* mixer = &stream->mixer();
    device_ = std::thread([this, mixer] {
      std::vector<float> out(kFrames * 2);
      auto next = Clock::now();
      for (std::uint64_t period = 0; running_; ++period) {
        std::this_thread::sleep_until(next);
        // The period starts when the device asks for it, however late its thread woke.
        period_starts[period % kKeptPeriods] = Clock::now().time_since_epoch().count();
        periods = period + 1;
        mixer->render(out.data(), kFrames);
        const auto rendered = Clock::now().time_since_epoch().count();
        const bool loud = std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
        if (loud && first_sound == 0) {
          sound_period = period;
          first_sound = rendered;
        }
        next += kPeriod;
      }
    });
    return std::unique_ptr<OutputStream>(std::move(stream));
  }

 private:
  class Stream final : public OutputStream {
   public:
    Stream(const OutputConfig& config, BufferSize size)
        : mixer_(config.sample_rate, config.channels), size_(size) {}
    Mixer& mixer() override { return mixer_; }
    BufferSize buffer_size() const override { return size_; }

   private:
    Mixer mixer_;
    BufferSize size_;
  };

  std::atomic<bool> running_{true};
  std::thread device_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main() {
  constexpr int kEvents = 5000;
  constexpr double kGoalUs = 50;
  const KeyEvent press = KeyEvent::press(Key(KeyVariant::KeyA));
  auto pack = std::make_shared<vorpell::soundpack::SoundPack>();
  pack->sounds.emplace(press,
                       AudioSource{std::make_shared<const SampleBuffer>(64, 0.5f), 0, kRate, 2});
  auto current = std::make_shared<CurrentPack>(pack);
  auto volume = std::make_shared<SharedVolume>(1.0f);

  ClockedBackend backend;
  auto [sender, receiver] = make_play_channel();
  std::thread playback([&, receiver = std::move(receiver)]() mutable {
    run_playback_thread(std::move(receiver), current, volume, backend);
  });

  // The sound is 32 frames, over within the period that starts it, so each event is sent once
  // the one before has been heard, at a random point of the period.
  std::mt19937 random(7);
  std::uniform_int_distribution<long> phase(0, kPeriod.count());
  std::vector<double> latency_us, wait_us, excess_us;
  int missed = 0;
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < kEvents; ++i) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(phase(random)));
    backend.first_sound = 0;
    // Every period begun by now started before the send, so none of them is the event's own.
    const std::uint64_t begun = backend.periods;
    const auto sent = Clock::now();
    send_play_request(sender, PlayRequest::Event(press));
    // The device thread stamps the sound itself; this thread only has to notice, and need not
    // take a core from it to do so.
    while (backend.first_sound == 0) std::this_thread::sleep_for(200us);
    const auto heard = Clock::time_point(Clock::duration(backend.first_sound.load()));
    const std::uint64_t sounded = backend.sound_period;

    // The event's own next period is the first to start at or after its send.
    std::uint64_t own = begun;
    while (own < sounded && backend.period_start(own) < sent) ++own;
    if (own < sounded) ++missed;
    // A send that slips in just as a period starts may still catch it; its sound then came
    // without any wait, and all of its latency is its own.
    const auto boundary = std::max(backend.period_start(own), sent);
    latency_us.push_back(micros(heard - sent));
    wait_us.push_back(micros(boundary - sent));
    excess_us.push_back(micros(heard - boundary));
  }
  { auto gone = std::move(sender); }
  playback.join();
  backend.stop();

  const auto p50 = [](const std::vector<double>& v) { return percentile(v, 0.5); };
  const auto p99 = [](const std::vector<double>& v) { return percentile(v, 0.99); };
  const auto max = [](const std::vector<double>& v) { return percentile(v, 1.0); };
  std::printf("events: %d, period: %.1f us\n", kEvents, micros(kPeriod));
  std::printf(
      "excess over own next period  p50 %8.1f us  p99 %8.1f us  max %8.1f us"
      "  (goal: p99 < %.0f us of our own work)\n",
      p50(excess_us), p99(excess_us), max(excess_us), kGoalUs);
  std::printf("missed their own next period %d of %d\n", missed, kEvents);
  std::printf(
      "send to next period          p50 %8.1f us  p99 %8.1f us  max %8.1f us"
      "  (peer: the unavoidable wait)\n",
      p50(wait_us), p99(wait_us), max(wait_us));
  std::printf("send to first sample         p50 %8.1f us  p99 %8.1f us  max %8.1f us\n",
              p50(latency_us), p99(latency_us), max(latency_us));
  std::printf(
      "ratio to the unavoidable wait: excess p50 %.4f  p99 %.4f;"
      "  send to first sample p50 %.3f  p99 %.3f\n",
      p50(excess_us) / p50(wait_us), p99(excess_us) / p99(wait_us), p50(latency_us) / p50(wait_us),
      p99(latency_us) / p99(wait_us));
  return 0;
}
