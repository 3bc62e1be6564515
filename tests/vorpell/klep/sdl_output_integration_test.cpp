// Plays known sounds through the real output into a PulseAudio null sink and records what
// arrives at the sink's monitor.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/audio_server.hpp"
#include "testing/child_process.hpp"
#include "vorpell/klep/playback_thread.hpp"

namespace vorpell::klep {
namespace {

using namespace std::chrono_literals;
using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;
using vorpell::testing::ChildProcess;
using vorpell::testing::output_of;

constexpr std::uint32_t kRate = 48000;
constexpr double kToneHz = 1000.0;
const KeyEvent kPressA = KeyEvent::press(Key(KeyVariant::KeyA));

template <class Predicate>
bool wait_for(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Sends standard error to a file that the test can read while the program writes to it.
class StderrFile {
 public:
  StderrFile() : path_(std::filesystem::temp_directory_path() / "vorpell-audio-stderr.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::filesystem::remove(path_);
  }
  [[nodiscard]] std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  [[nodiscard]] std::size_t count(const std::string& needle) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// Records the sink's monitor as 32-bit float stereo at 48 kHz.
class Recording {
 public:
  explicit Recording(const std::string& sink)
      : path_(std::filesystem::temp_directory_path() / "vorpell-audio-recording.raw") {
    std::filesystem::remove(path_);
    // SIGINT lets the recorder flush what it holds.
    recorder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parecord", "--latency-msec=20", "--device=" + sink + ".monitor",
                                 "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                 path_.string()},
        ChildProcess::Output::kDiscarded, SIGINT);
  }
  ~Recording() { std::filesystem::remove(path_); }

  // True once the monitor delivers data, so nothing played after this is missed.
  bool wait_until_running() {
    return recorder_->started() && wait_for(
                                       [&] {
                                         std::error_code ec;
                                         const auto size = std::filesystem::file_size(path_, ec);
                                         return !ec && size > 19200;
                                       },
                                       5s);
  }

  // Mono samples (left channel) of everything recorded.
  std::vector<float> finish() {
    recorder_->stop();
    std::ifstream in(path_, std::ios::binary);
    std::vector<float> stereo;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) stereo.push_back(frame[0]);
    return stereo;
  }

 private:
  std::filesystem::path path_;
  std::unique_ptr<ChildProcess> recorder_;
};

// Where the sound bursts start: blocks of 5 ms whose level rises through the threshold after
// at least 50 ms of quiet.
std::vector<std::size_t> burst_starts(const std::vector<float>& samples) {
  constexpr std::size_t kBlock = kRate / 200;
  std::vector<std::size_t> starts;
  int quiet_blocks = 10;
  for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    double energy = 0;
    for (std::size_t i = at; i < at + kBlock; ++i) energy += samples[i] * samples[i];
    const bool loud = std::sqrt(energy / kBlock) > 0.05;
    if (loud && quiet_blocks >= 10) starts.push_back(at);
    quiet_blocks = loud ? 0 : quiet_blocks + 1;
  }
  return starts;
}

// The signal's power at one frequency (Goertzel), per sample, taken burst by burst and summed.
// Over the whole recording the bursts would add up with phases set by where in a device period
// each one happened to start: with 512-frame periods three bursts can sit a third of a 1 kHz
// period apart from each other and cancel exactly.
double power_at(const std::vector<float>& samples, const std::vector<std::size_t>& starts,
                double hz) {
  // Each piece runs from 25 ms before its burst (inside the quiet that precedes every burst)
  // to 25 ms before the next one, so it holds exactly one burst.
  constexpr std::size_t kLead = kRate / 40;
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 1; i < starts.size(); ++i) cuts.push_back(starts[i] - kLead);
  cuts.push_back(samples.size());
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double sum = 0;
  for (std::size_t piece = 0; piece + 1 < cuts.size(); ++piece) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = cuts[piece]; i < cuts[piece + 1]; ++i) {
      const double s0 = samples[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    sum += s1 * s1 + s2 * s2 - coeff * s1 * s2;
  }
  return sum / static_cast<double>(samples.size());
}

void expect_tone_bursts(const std::vector<float>& recorded, int bursts) {
  ASSERT_FALSE(recorded.empty());
  const std::vector<std::size_t> starts = burst_starts(recorded);
  EXPECT_EQ(starts.size(), static_cast<std::size_t>(bursts));
  const double tone = power_at(recorded, starts, kToneHz);
  EXPECT_GT(tone, 1e-4);
  for (const double other : {250.0, 3000.0, 7000.0}) {
    EXPECT_GT(tone, 50 * power_at(recorded, starts, other)) << other << " Hz";
  }
  // The pitches the tone would have if it were played as 44.1 kHz on a 48 kHz device or the
  // other way round. They lie close to the tone, so a short dropout in a burst spreads some of
  // its power there; a wrong rate instead puts nearly all of it there.
  for (const double other : {kToneHz * 44100 / 48000, kToneHz * 48000 / 44100}) {
    EXPECT_GT(tone, power_at(recorded, starts, other)) << other << " Hz";
  }
}

// 60 ms of a 1 kHz tone at half scale, stereo, with short ramps.
std::shared_ptr<const soundpack::SoundPack> tone_pack() {
  constexpr std::size_t kFrames = kRate * 60 / 1000;
  std::vector<float> samples;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double ramp = std::min({1.0, i / 96.0, (kFrames - i) / 96.0});
    const auto v =
        static_cast<float>(0.5 * ramp * std::sin(2 * std::numbers::pi * kToneHz * i / kRate));
    samples.push_back(v);
    samples.push_back(v);
  }
  auto pack = std::make_shared<soundpack::SoundPack>();
  pack->path = "tone";
  pack->sounds.emplace(
      kPressA, AudioSource{std::make_shared<const SampleBuffer>(std::move(samples)), 0, kRate, 2});
  return pack;
}

class RealOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VORPELL_NEED_AUDIO_SERVER();
    const char* sink = std::getenv("VORPELL_PULSE_SINK");
    sink_ = sink != nullptr ? sink : "vorpell_null";
    ASSERT_THAT(output_of("pactl list short sinks"), ::testing::HasSubstr(sink_))
        << "the null sink is missing";
    keep_awake();
  }

  // A null sink wakes a new low-latency stream only every two seconds or so unless another
  // low-latency stream is already playing; a stream of silence keeps it on time.
  void keep_awake() {
    awake_.reset();
    awake_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pacat", "--latency-msec=10", "--raw", "/dev/zero"},
        ChildProcess::Output::kDiscarded, SIGINT);
    ASSERT_TRUE(awake_->started());
  }

  void start_playback() {
    auto [sender, receiver] = make_play_channel();
    sender_.emplace(std::move(sender));
    thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
      run_playback_thread(std::move(receiver), pack_, volume_);
    });
  }

  void TearDown() override {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
    awake_.reset();
  }

  void press() {
    ASSERT_EQ(send_play_request(*sender_, PlayRequest::Event(kPressA)), SendStatus::Sent);
  }

  std::string sink_;
  std::unique_ptr<ChildProcess> awake_;
  std::shared_ptr<CurrentPack> pack_ = std::make_shared<CurrentPack>(tone_pack());
  std::shared_ptr<SharedVolume> volume_ = std::make_shared<SharedVolume>(1.0f);
  std::optional<PlaySender> sender_;
  std::thread thread_;
};

TEST_F(RealOutputTest, KeySoundsArriveAtTheSink) {
  StderrFile log;
  Recording recording(sink_);
  ASSERT_TRUE(recording.wait_until_running());
  start_playback();
  ASSERT_TRUE(wait_for([&] { return log.count("audio output opened with") == 1; }, 5s))
      << log.text();
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    press();
    std::this_thread::sleep_for(300ms);
  }
  expect_tone_bursts(recording.finish(), 3);
  EXPECT_EQ(log.text(), "audio output opened with Fixed(512)\n");
}

// The sound server tells its clients of every change of a sink (its volume, a stream starting or
// stopping on it), and the library's own thread then renews what it knows of the default device.
// Asking for the default device meanwhile, as a pack load does while the user turns the volume,
// must neither read what that thread frees nor lose the device.
TEST_F(RealOutputTest, TheDefaultDeviceCanBeAskedWhileTheSinkChanges) {
  OutputBackend& backend = system_output_backend();
  ASSERT_TRUE(backend.default_output_device().has_value());
  std::atomic<bool> changing{true};
  std::thread turn_volume([&] {
    for (int i = 0; i < 60; ++i) {
      std::system(("pactl set-sink-volume " + sink_ + (i % 2 == 0 ? " 60%" : " 100%")).c_str());
    }
    changing = false;
  });
  std::size_t asked = 0;
  std::size_t answered = 0;
  while (changing) {
    ++asked;
    if (const auto device = backend.default_output_device();
        device && device->default_config == OutputConfig{kRate, 2}) {
      ++answered;
    }
  }
  turn_volume.join();
  EXPECT_GT(asked, 0u);
  EXPECT_EQ(answered, asked);
}

// SDL's device thread for an open output; it wakes every period whether it plays or not.
std::size_t audio_device_threads() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("SDLAudioP", 0) == 0) ++n;
  }
  return n;
}

TEST_F(RealOutputTest, AnIdleOutputIsLetGoAndTheNextSoundIsHeardWithoutANewLine) {
  StderrFile log;
  Recording recording(sink_);
  ASSERT_TRUE(recording.wait_until_running());
  start_playback();
  ASSERT_TRUE(wait_for([&] { return log.count("audio output opened with") == 1; }, 5s))
      << log.text();
  EXPECT_EQ(audio_device_threads(), 1u);
  press();
  // Let go once nothing has played for a while: no device thread is left.
  std::this_thread::sleep_for(kOutputIdleRelease);
  EXPECT_TRUE(wait_for([] { return audio_device_threads() == 0; }, 5s));

  press();
  std::this_thread::sleep_for(400ms);
  expect_tone_bursts(recording.finish(), 2);
  EXPECT_EQ(log.text(), "audio output opened with Fixed(512)\n");
}

TEST_F(RealOutputTest, ALostSinkIsReportedAndTheNextSoundOpensANewOutput) {
  StderrFile log;
  start_playback();
  ASSERT_TRUE(wait_for([&] { return log.count("audio output opened with") == 1; }, 5s))
      << log.text();

  // Take the only sink away while the output plays.
  const std::string modules = output_of("pactl list short modules");
  std::istringstream lines(modules);
  std::string line, module;
  while (std::getline(lines, line)) {
    if (line.find("module-null-sink") != std::string::npos &&
        line.find("sink_name=" + sink_) != std::string::npos) {
      module = line.substr(0, line.find('\t'));
    }
  }
  ASSERT_FALSE(module.empty()) << modules;
  press();
  output_of("pactl unload-module " + module);
  ASSERT_TRUE(wait_for([&] { return log.count("audio stream requires reopen: ") == 1; }, 5s))
      << log.text();

  // A sink comes back. The library learns of it a moment later: until then each key sound
  // tries to reopen and is dropped; the first one that opens a new output is heard.
  output_of("pactl load-module module-null-sink sink_name=" + sink_ + " rate=48000 channels=2");
  output_of("pactl set-default-sink " + sink_);
  keep_awake();
  Recording recording(sink_);
  ASSERT_TRUE(recording.wait_until_running());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log.count("audio output opened with") < 2 && std::chrono::steady_clock::now() < deadline) {
    press();
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_EQ(log.count("audio output opened with Fixed(512)"), 2u) << log.text();
  std::this_thread::sleep_for(400ms);
  expect_tone_bursts(recording.finish(), 1);
}

}  // namespace
}  // namespace vorpell::klep
