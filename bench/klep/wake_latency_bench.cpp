// The first key sound after the output was let go for idleness, against a sound on an output
// that never went idle, both heard at the sound server: the real output plays into the null
// sink while the sink's monitor is recorded, and the time from send_play_request to the
// sound's first loud sample in the recording is taken for each. Both go through the same
// recording path, so its own delay is in both figures; the difference is what the reopen costs.
//
// Usage: scripts/with-services build/release/bench/klep/bench_klep_wake_latency [rounds]
// Prints figures; asserts none.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vorpell/klep/playback_thread.hpp"

namespace {

using namespace vorpell::klep;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vorpell::listen_key::Key;
using vorpell::listen_key::KeyEvent;
using vorpell::listen_key::KeyVariant;

constexpr std::uint32_t kRate = 48000;
constexpr float kLoud = 0.05f;

// Reads the monitor as it arrives and notes when the first loud sample after an arming was
// captured, on the steady clock.
class Monitor {
 public:
  explicit Monitor(const std::string& sink) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string device = "--device=" + sink + ".monitor";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execlp("parecord", "parecord", "--latency-msec=5", device.c_str(), "--raw",
             "--format=float32le", "--rate=48000", "--channels=2", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    fd_ = fds[0];
    reader_ = std::thread([this] { read(); });
  }
  ~Monitor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] bool running() const { return fd_ >= 0; }

  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    heard_.reset();
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return heard_.has_value(); });
    armed_ = false;
    return heard_;
  }

 private:
  void read() {
    constexpr std::size_t kFrameBytes = 2 * sizeof(float);
    std::vector<char> bytes(kFrameBytes * 4096);
    std::size_t held = 0;  // bytes of a frame cut short by the previous read
    for (;;) {
      const ssize_t got = ::read(fd_, bytes.data() + held, bytes.size() - held);
      const auto arrived = Clock::now();
      if (got <= 0) break;
      const std::size_t total = held + static_cast<std::size_t>(got);
      const std::size_t frames = total / kFrameBytes;
      {
        std::lock_guard lock(mutex_);
        if (armed_ && !heard_) {
          for (std::size_t i = 0; i < frames; ++i) {
            float left;
            std::memcpy(&left, bytes.data() + i * kFrameBytes, sizeof left);
            if (std::fabs(left) <= kLoud) continue;
            // The last frame read was captured just before it arrived.
            heard_ = arrived - std::chrono::nanoseconds(1'000'000'000LL *
                                                        static_cast<long long>(frames - i) / kRate);
            changed_.notify_all();
            break;
          }
        }
      }
      held = total - frames * kFrameBytes;
      std::memmove(bytes.data(), bytes.data() + frames * kFrameBytes, held);
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  std::optional<Clock::time_point> heard_;
};

// 30 ms of a 1 kHz tone at half scale, stereo.
std::shared_ptr<const vorpell::soundpack::SoundPack> tone_pack(const KeyEvent& press) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < kRate * 30 / 1000; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
    samples.push_back(v);
    samples.push_back(v);
  }
  auto pack = std::make_shared<vorpell::soundpack::SoundPack>();
  pack->sounds.emplace(
      press, AudioSource{std::make_shared<const SampleBuffer>(std::move(samples)), 0, kRate, 2});
  return pack;
}

struct Player {
  PlaySender sender;
  std::thread thread;
};

Player start_player(std::shared_ptr<CurrentPack> pack, Clock::duration idle_release) {
  auto [sender, receiver] = make_play_channel();
  std::thread thread([receiver = std::move(receiver), pack, idle_release]() mutable {
    run_playback_thread(std::move(receiver), pack, std::make_shared<SharedVolume>(1.0f),
                        system_output_backend(), idle_release);
  });
  return Player{std::move(sender), std::move(thread)};
}

std::optional<double> heard_after_ms(Monitor& monitor, const Player& player, const KeyEvent& key) {
  monitor.arm();
  const auto sent = Clock::now();
  send_play_request(player.sender, PlayRequest::Event(key));
  const auto heard = monitor.wait(2s);
  if (!heard) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*heard - sent).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* sink = std::getenv("VORPELL_PULSE_SINK");
  if (std::getenv("PULSE_SERVER") == nullptr || sink == nullptr) {
    std::fprintf(stderr, "PULSE_SERVER is not set: run under scripts/with-services\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  const KeyEvent press = KeyEvent::press(Key(KeyVariant::KeyA));
  auto pack = std::make_shared<CurrentPack>(tone_pack(press));

  Monitor monitor(sink);
  if (!monitor.running()) {
    std::fprintf(stderr, "parecord did not start\n");
    return 2;
  }
  // The peer: an output that is never let go. It also keeps the null sink ticking on time.
  Player warm = start_player(pack, std::chrono::hours(24));
  Player idle = start_player(pack, kOutputIdleRelease);
  std::this_thread::sleep_for(kOutputIdleRelease + 1s);

  std::vector<double> warm_ms, idle_ms;
  for (int round = 0; round < rounds; ++round) {
    if (auto ms = heard_after_ms(monitor, warm, press)) warm_ms.push_back(*ms);
    std::this_thread::sleep_for(300ms);
    // By now the idle player's output has been let go for a while.
    if (auto ms = heard_after_ms(monitor, idle, press)) idle_ms.push_back(*ms);
    std::printf("round %d: always open %6.1f ms, after idle %6.1f ms\n", round + 1,
                warm_ms.empty() ? 0.0 : warm_ms.back(), idle_ms.empty() ? 0.0 : idle_ms.back());
    std::fflush(stdout);
    std::this_thread::sleep_for(kOutputIdleRelease + 700ms);
  }
  { auto gone = std::move(warm.sender); }
  { auto gone = std::move(idle.sender); }
  warm.thread.join();
  idle.thread.join();

  const double w = median(warm_ms), i = median(idle_ms);
  std::printf("send to heard at the monitor, median of %zu / %zu rounds:\n", warm_ms.size(),
              idle_ms.size());
  std::printf("  output always open (peer)   %6.1f ms\n", w);
  std::printf("  first sound after idle      %6.1f ms\n", i);
  std::printf("ratio after idle / always open %.2f  (difference %+.1f ms)\n", w > 0 ? i / w : 0.0,
              i - w);
  return 0;
}
