// Latency inside the program: from send_play_request of a key event to the first non-zero
// sample that the mixer renders, with a stand-in device thread rendering a 512-frame period
// every 512/48000 s. The peer is the wait that no program can avoid: from the send to the
// start of the next period. Both are printed as p50 and p99 over many events.
#include <algorithm>
#include <atomic>
#include <chrono>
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

// A device whose thread renders on a fixed clock and notes when sound first appears.
class ClockedBackend final : public OutputBackend {
 public:
  std::atomic<Clock::rep> first_sound{0};
  std::atomic<Clock::rep> period_start{0};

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
      while (running_) {
        std::this_thread::sleep_until(next);
        period_start = Clock::now().time_since_epoch().count();
        mixer->render(out.data(), kFrames);
        const bool loud = std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
        if (loud && first_sound == 0) first_sound = Clock::now().time_since_epoch().count();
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

}  // namespace

int main() {
  constexpr int kEvents = 1000;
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

  std::mt19937 random(7);
  std::uniform_int_distribution<long> phase(0, kPeriod.count());
  std::vector<double> latency_us, floor_us;
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < kEvents; ++i) {
    std::this_thread::sleep_for(2 * kPeriod + std::chrono::nanoseconds(phase(random)));
    backend.first_sound = 0;
    const auto sent = Clock::now();
    const auto last_period = Clock::time_point(Clock::duration(backend.period_start.load()));
    send_play_request(sender, PlayRequest::Event(press));
    while (backend.first_sound == 0) std::this_thread::yield();
    const auto heard = Clock::time_point(Clock::duration(backend.first_sound.load()));
    const auto next_period = last_period + kPeriod;
    latency_us.push_back(std::chrono::duration<double, std::micro>(heard - sent).count());
    floor_us.push_back(
        std::max(0.0, std::chrono::duration<double, std::micro>(next_period - sent).count()));
  }
  { auto gone = std::move(sender); }
  playback.join();
  backend.stop();

  std::printf("events: %d, period: %.1f us\n", kEvents,
              std::chrono::duration<double, std::micro>(kPeriod).count());
  std::printf("send to first sample   p50 %8.1f us  p99 %8.1f us\n", percentile(latency_us, 0.5),
              percentile(latency_us, 0.99));
  std::printf("send to next period    p50 %8.1f us  p99 %8.1f us  (peer: the unavoidable wait)\n",
              percentile(floor_us, 0.5), percentile(floor_us, 0.99));
  std::printf("ratio p50 %.3f  p99 %.3f\n", percentile(latency_us, 0.5) / percentile(floor_us, 0.5),
              percentile(latency_us, 0.99) / percentile(floor_us, 0.99));
  return 0;
}
