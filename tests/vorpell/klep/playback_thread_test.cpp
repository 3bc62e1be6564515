#include "vorpell/klep/playback_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_output_backend.hpp"
#include "testing/allocation_failures.hpp"
#include "testing/child_process.hpp"

namespace vorpell::klep {
namespace {

using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;
using ::testing::ElementsAre;
using testing::FakeOutputBackend;
using testing::make_source;
using ::testing::MatchesRegex;
using testing::render;

const KeyEvent kPressA = KeyEvent::press(Key(KeyVariant::KeyA));
const KeyEvent kReleaseA = KeyEvent::release(Key(KeyVariant::KeyA));

std::shared_ptr<const soundpack::SoundPack> pack_of(float level, std::size_t frames = 4) {
  auto pack = std::make_shared<soundpack::SoundPack>();
  pack->path = "pack";
  pack->sounds.emplace(kPressA, make_source(std::vector<float>(frames * 2, level), 48000, 2));
  return pack;
}

class PlaybackLoopTest : public ::testing::Test {
 protected:
  std::string handle(PlayRequest request) {
    ::testing::internal::CaptureStderr();
    loop.handle(std::move(request));
    return ::testing::internal::GetCapturedStderr();
  }
  Mixer& mixer(std::size_t i = 0) { return *backend.opened.at(i).mixer; }

  FakeOutputBackend backend;
  std::shared_ptr<CurrentPack> pack = std::make_shared<CurrentPack>();
  std::shared_ptr<SharedVolume> volume = std::make_shared<SharedVolume>(1.0f);
  PlaybackLoop loop{pack, volume, backend};
};

TEST_F(PlaybackLoopTest, RequestsWithoutASoundOpenNothing) {
  handle(PlayRequest::Event(kPressA));  // no pack yet
  pack->store(pack_of(0.5f));
  for (const KeyEvent event : {KeyEvent::reset(), kReleaseA, KeyEvent::press(Key::unknown(99))}) {
    EXPECT_EQ(handle(PlayRequest::Event(event)), "");
  }
  EXPECT_TRUE(backend.opened.empty());
  EXPECT_EQ(loop.output(), nullptr);
}

TEST_F(PlaybackLoopTest, AResolvedSoundPlaysWithoutAPack) {
  EXPECT_EQ(handle(PlayRequest::Resolved(make_source({0.25f, 0.5f}, 48000, 2))),
            "audio output opened with Fixed(512)\n");
  EXPECT_THAT(render(mixer(), 2), ElementsAre(0.25f, 0.5f, 0.0f, 0.0f));
}

TEST_F(PlaybackLoopTest, EachSoundKeepsTheVolumeAndPackItStartedWith) {
  pack->store(pack_of(0.5f));
  handle(PlayRequest::Event(kPressA));
  EXPECT_THAT(render(mixer(), 1), ElementsAre(0.5f, 0.5f));

  // A new volume and a new pack while the first sound plays: it goes on unchanged, the next
  // key sound comes from the new pack at the new volume.
  volume->store(1.5f);
  std::weak_ptr<const soundpack::SoundPack> old_pack = pack->load();
  pack->store(pack_of(0.25f));
  EXPECT_TRUE(old_pack.expired());
  handle(PlayRequest::Event(kPressA));
  EXPECT_THAT(render(mixer(), 3), ElementsAre(0.875f, 0.875f, 0.875f, 0.875f, 0.875f, 0.875f));
  EXPECT_THAT(render(mixer(), 2), ElementsAre(0.375f, 0.375f, 0.0f, 0.0f));
  EXPECT_EQ(backend.opened.size(), 1u);
}

TEST_F(PlaybackLoopTest, ALostDeviceIsReplacedAtTheNextSound) {
  pack->store(pack_of(0.5f));
  ::testing::internal::CaptureStderr();
  loop.start();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(backend.opened.size(), 1u);
  ::testing::internal::CaptureStderr();
  backend.opened[0].on_error(StreamError{StreamErrorKind::DeviceNotAvailable, "unplugged"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio stream requires reopen: unplugged\n");

  // No device to reopen on: the sound is dropped and the next one tries again.
  backend.device.reset();
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "using the audio device default buffer size\n");
  EXPECT_FALSE(*backend.opened[0].alive);
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "using the audio device default buffer size\n");

  backend.device = OutputDevice{"other", {44100, 1}};
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "audio output opened with Fixed(512)\n");
  ASSERT_EQ(backend.opened.size(), 2u);
  EXPECT_THAT(render(mixer(1), 1), ElementsAre(0.5f));  // converted to the new device's format
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "");   // a healthy output is kept
  EXPECT_EQ(backend.opened.size(), 2u);
}

TEST_F(PlaybackLoopTest, AFlaggedOutputIsReleasedOnlyOnceItsReplacementIsOpen) {
  pack->store(pack_of(0.5f));
  handle(PlayRequest::Event(kPressA));
  ::testing::internal::CaptureStderr();
  backend.opened.at(0).on_error(StreamError{StreamErrorKind::StreamInvalidated, "rebuilt"});
  ::testing::internal::GetCapturedStderr();

  handle(PlayRequest::Event(kPressA));
  EXPECT_THAT(*backend.events, ElementsAre("open 0", "open 1", "release 0"));
  loop.stop();
  EXPECT_THAT(*backend.events, ElementsAre("open 0", "open 1", "release 0", "release 1"));
}

TEST_F(PlaybackLoopTest, AnIdleOutputIsLetGoAndTheNextSoundOpensItAgainTheSameWayQuietly) {
  backend.refused_fixed[512] = "too small";  // so the way it opened is not the first one tried
  pack->store(pack_of(0.5f, 2));
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)),
            "audio buffer 512 frames unavailable: too small\n"
            "audio output opened with Fixed(1024)\n");
  ASSERT_TRUE(loop.idle_deadline().has_value());
  const auto deadline = *loop.idle_deadline();

  // Still playing at the deadline: kept, and looked at again one idle stretch later.
  ::testing::internal::CaptureStderr();
  loop.release_if_idle(deadline);
  ASSERT_NE(loop.output(), nullptr);
  EXPECT_THAT(render(mixer(0), 2), ElementsAre(0.5f, 0.5f, 0.5f, 0.5f));
  loop.release_if_idle(*loop.idle_deadline() - std::chrono::nanoseconds(1));
  EXPECT_NE(loop.output(), nullptr);  // not before its time
  loop.release_if_idle(*loop.idle_deadline());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loop.output(), nullptr);
  EXPECT_FALSE(*backend.opened.at(0).alive);
  EXPECT_FALSE(loop.idle_deadline().has_value());  // nothing to let go while released

  // Reopened with the settings that worked, without trying the refused size again.
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "");
  ASSERT_EQ(backend.opened.size(), 2u);
  EXPECT_EQ(backend.opened[1].buffer_size, BufferSize::Fixed(1024));
  EXPECT_EQ(backend.opened[1].config, (OutputConfig{48000, 2}));
  EXPECT_THAT(render(mixer(1), 3), ElementsAre(0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f));
  EXPECT_THAT(*backend.events, ElementsAre("open 0", "release 0", "open 1"));
}

TEST_F(PlaybackLoopTest, AfterAnIdleReleaseAChangedOrMissingDeviceIsOpenedAfresh) {
  pack->store(pack_of(0.5f, 1));
  handle(PlayRequest::Event(kPressA));
  render(mixer(0), 1);
  loop.release_if_idle(*loop.idle_deadline());
  ASSERT_EQ(loop.output(), nullptr);

  // Gone while released: the sound is dropped as with any missing device, and the next one
  // tries again.
  backend.device.reset();
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "using the audio device default buffer size\n");
  EXPECT_EQ(loop.output(), nullptr);
  // Another device came: opened the whole way, in its own format.
  backend.device = OutputDevice{"other", {44100, 1}};
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "audio output opened with Fixed(512)\n");
  ASSERT_EQ(backend.opened.size(), 2u);
  EXPECT_EQ(backend.opened[1].config, (OutputConfig{44100, 1}));
  EXPECT_THAT(render(mixer(1), 1), ElementsAre(0.5f));
  render(mixer(1), 4);  // to its end

  // A different default format appearing while released also means a fresh open.
  loop.release_if_idle(*loop.idle_deadline());
  backend.device = OutputDevice{"other", {48000, 2}};
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "audio output opened with Fixed(512)\n");
  ASSERT_EQ(backend.opened.size(), 3u);
  EXPECT_EQ(backend.opened[2].config, (OutputConfig{48000, 2}));
}

TEST_F(PlaybackLoopTest, AnOutputWhoseDeviceWentAwayIsLetGoAtTheDeadlineAndReopenedInFull) {
  pack->store(pack_of(0.5f));
  handle(PlayRequest::Event(kPressA));  // never rendered: the device is gone
  ::testing::internal::CaptureStderr();
  backend.opened.at(0).on_error(StreamError{StreamErrorKind::DeviceNotAvailable, "unplugged"});
  loop.release_if_idle(*loop.idle_deadline());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio stream requires reopen: unplugged\n");
  EXPECT_EQ(loop.output(), nullptr);
  EXPECT_EQ(handle(PlayRequest::Event(kPressA)), "audio output opened with Fixed(512)\n");
  EXPECT_EQ(backend.opened.size(), 2u);
}

TEST(PlaybackThread, LetsAnIdleOutputGoAndSleepsUntilTheNextSoundOpensIt) {
  FakeOutputBackend backend;
  auto pack = std::make_shared<CurrentPack>(pack_of(0.5f, 1));
  auto volume = std::make_shared<SharedVolume>(1.0f);
  auto [sender, receiver] = make_play_channel();
  ::testing::internal::CaptureStderr();
  std::thread thread([&, receiver = std::move(receiver)]() mutable {
    run_playback_thread(std::move(receiver), pack, volume, backend, std::chrono::milliseconds(20));
  });
  // The output opened at the start is let go with nothing played.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (backend.releases->load() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(backend.releases->load(), 1) << "the idle output was never let go";
  ASSERT_EQ(send_play_request(sender, PlayRequest::Event(kPressA)), SendStatus::Sent);
  { auto gone = std::move(sender); }
  thread.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio output opened with Fixed(512)\n");

  EXPECT_THAT(*backend.events, ElementsAre("open 0", "release 0", "open 1", "release 1"));
  EXPECT_THAT(render(*backend.opened.at(1).mixer, 2), ElementsAre(0.5f, 0.5f, 0.0f, 0.0f));
}

TEST(PlaybackThread, PlaysEveryQueuedRequestThenEndsWhenTheChannelCloses) {
  FakeOutputBackend backend;
  auto pack = std::make_shared<CurrentPack>(pack_of(0.5f, 1));
  auto volume = std::make_shared<SharedVolume>(1.0f);
  auto [sender, receiver] = make_play_channel();
  ::testing::internal::CaptureStderr();
  std::thread thread([&, receiver = std::move(receiver)]() mutable {
    run_playback_thread(std::move(receiver), pack, volume, backend);
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(send_play_request(sender, PlayRequest::Event(kPressA)), SendStatus::Sent);
  ASSERT_EQ(send_play_request(sender, PlayRequest::Event(KeyEvent::reset())), SendStatus::Sent);
  { auto gone = std::move(sender); }
  thread.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio output opened with Fixed(512)\n");

  ASSERT_EQ(backend.opened.size(), 1u);
  EXPECT_FALSE(*backend.opened[0].alive);  // released when the thread ended
  EXPECT_THAT(render(*backend.opened[0].mixer, 1), ElementsAre(1.5f, 1.5f));
}

// Runs `step` with this thread allowed `allocations` more allocations and every further one
// failing, as when memory runs out part way through; true when anything came out of it.
bool threw_short_of_memory(long allocations, const std::function<void()>& step) {
  vorpell::testing::limit_allocations_on_this_thread(allocations);
  bool threw = false;
  try {
    step();
  } catch (...) {
    threw = true;
  }
  vorpell::testing::limit_allocations_on_this_thread(-1);
  return threw;
}

// A loop over the fake, with a pack whose one sound is a single frame at 0.5.
struct Scene {
  FakeOutputBackend backend;
  std::shared_ptr<CurrentPack> pack = std::make_shared<CurrentPack>(pack_of(0.5f, 1));
  std::shared_ptr<SharedVolume> volume = std::make_shared<SharedVolume>(1.0f);
  PlaybackLoop loop{pack, volume, backend};

  std::string press() {
    ::testing::internal::CaptureStderr();
    loop.handle(PlayRequest::Event(kPressA));
    return ::testing::internal::GetCapturedStderr();
  }
  // What plays through the loop's output now, in its first channel: 0.5 for each sound just
  // started, which it plays to its end.
  float heard() {
    return loop.output() != nullptr ? render(loop.output()->stream->mixer(), 1).at(0) : 0.0f;
  }
};

TEST(PlaybackLoopShortOfMemory, ASoundThatGetsNoMemoryIsDroppedAndTheNextOnePlays) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> before;   // with memory to spare
    std::function<void(Scene&)> starved;  // runs out of memory part way, at each allocation in turn
    bool keeps_output;   // the output open before the step is the one the next sound plays on
    bool kept_settings;  // the next sound opens quietly the way that worked before
  };
  const Case cases[] = {
      {"the first open, at the start", [](Scene&) {},
       [](Scene& s) {
         s.loop.start();
         s.loop.handle(PlayRequest::Event(kPressA));
       },
       false, false},
      {"a sound's voice on an open output",
       [](Scene& s) {
         s.press();
         s.heard();
       },
       [](Scene& s) { s.loop.handle(PlayRequest::Event(kPressA)); }, true, false},
      {"reopening after an idle release",
       [](Scene& s) {
         s.backend.refused_fixed[512] = "too small";
         s.press();
         s.heard();
         s.loop.release_if_idle(*s.loop.idle_deadline());
       },
       [](Scene& s) { s.loop.handle(PlayRequest::Event(kPressA)); }, false, true},
      {"reopening after the device went away",
       [](Scene& s) {
         s.press();
         s.heard();
         ::testing::internal::CaptureStderr();
         s.backend.opened.at(0).on_error(StreamError{StreamErrorKind::DeviceNotAvailable, "gone"});
         ::testing::internal::GetCapturedStderr();
       },
       [](Scene& s) { s.loop.handle(PlayRequest::Event(kPressA)); }, false, false},
  };
  for (const Case& c : cases) {
    // Memory runs out at the first allocation, then at the second, ..., until there is enough
    // for the whole step.
    for (long allocations = 0;; ++allocations) {
      SCOPED_TRACE(c.name + ", with " + std::to_string(allocations) + " allocations");
      ASSERT_LT(allocations, 100) << "the step never played its sound";
      Scene s;
      c.before(s);
      ::testing::internal::CaptureStderr();
      const bool threw = threw_short_of_memory(allocations, [&] { c.starved(s); });
      const std::string starved_said = ::testing::internal::GetCapturedStderr();
      ASSERT_FALSE(threw) << "running out of memory came out of the loop";
      // Whatever opened on the way and was then given up has been released.
      EXPECT_EQ(s.backend.live->load(), s.loop.output() != nullptr ? 1 : 0);
      const float starved_heard = s.heard();

      // Memory is back: the next sound plays.
      const std::string next_said = s.press();
      EXPECT_EQ(s.heard(), 0.5f);
      if (c.keeps_output) {
        ASSERT_NE(s.loop.output(), nullptr);
        EXPECT_EQ(&s.loop.output()->stream->mixer(), s.backend.opened.at(0).mixer.get());
      }
      if (c.kept_settings) {
        EXPECT_EQ(starved_said, "");
        EXPECT_EQ(next_said, "");
        ASSERT_NE(s.loop.output(), nullptr);
        EXPECT_EQ(s.loop.output()->settings.buffer_size, BufferSize::Fixed(1024));
      }
      // Every sound has ended, so nothing may keep the output from being let go: a dropped
      // sound counted as playing would.
      ASSERT_TRUE(s.loop.idle_deadline().has_value());
      s.loop.release_if_idle(*s.loop.idle_deadline());
      EXPECT_EQ(s.loop.output(), nullptr);
      EXPECT_EQ(s.backend.live->load(), 0);

      if (starved_heard == 0.5f) break;  // enough memory for the whole step
      EXPECT_EQ(starved_heard, 0.0f);
    }
  }
}

// The fake, except that its first `failures` device queries throw an error of the library's own.
class ThrowingAtFirst final : public OutputBackend {
 public:
  ThrowingAtFirst(OutputBackend& inner, int failures) : inner_(inner), failures_(failures) {}

  std::optional<OutputDevice> default_output_device() override {
    if (failures_ > 0) {
      --failures_;
      throw std::runtime_error("the audio library failed");
    }
    return inner_.default_output_device();
  }
  std::vector<OutputConfig> supported_configs(const OutputDevice& device) override {
    return inner_.supported_configs(device);
  }
  Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& device,
                                                    const OutputConfig& config,
                                                    BufferSize buffer_size,
                                                    StreamErrorCallback on_error) override {
    return inner_.open_stream(device, config, buffer_size, std::move(on_error));
  }

 private:
  OutputBackend& inner_;
  int failures_;
};

// Sends three key sounds to a playback thread whose allocations fail from the given one on (a
// negative count: none fail) and whose library throws at its first `throwing_opens` opens, then
// closes the channel and waits for the thread to end. Says how many sounds were heard and how
// many streams are still open.
std::string play_three_through_a_thread(long allocations, int throwing_opens) {
  FakeOutputBackend fake;
  ThrowingAtFirst backend(fake, throwing_opens);
  auto pack = std::make_shared<CurrentPack>(pack_of(0.5f, 1));
  auto volume = std::make_shared<SharedVolume>(1.0f);
  auto [sender, receiver] = make_play_channel();
  std::thread thread([&, receiver = std::move(receiver)]() mutable {
    vorpell::testing::limit_allocations_on_this_thread(allocations);
    run_playback_thread(std::move(receiver), pack, volume, backend);
  });
  for (int i = 0; i < 3; ++i) {
    if (send_play_request(sender, PlayRequest::Event(kPressA)) != SendStatus::Sent) return "?";
  }
  { auto gone = std::move(sender); }
  thread.join();
  float heard = 0.0f;
  for (const auto& opened : fake.opened) heard += render(*opened.mixer, 1).at(0);
  return std::to_string(std::lround(heard / 0.5f)) + " sounds heard, " +
         std::to_string(fake.live->load()) + " streams open";
}

// In a child process each: a thread that does end the process is a failed case, not a lost test
// program.
vorpell::testing::BoundedRun in_child(std::function<std::string()> body) {
  return vorpell::testing::run_bounded(body, std::uint64_t{512} << 20, std::chrono::seconds(30));
}

TEST(PlaybackThread, NeitherMemoryRunningOutNorAFailingLibraryEndsIt) {
  // Memory runs out at each allocation of a whole run in turn: at the first open, at a voice.
  for (long allocations = 0;; ++allocations) {
    SCOPED_TRACE("with " + std::to_string(allocations) + " allocations");
    ASSERT_LT(allocations, 100) << "the sounds never played";
    const std::string ended =
        describe(in_child([=] { return play_three_through_a_thread(allocations, 0); }));
    ASSERT_THAT(ended, MatchesRegex("returned: [0-3] sounds heard, 0 streams open"));
    if (ended == "returned: 3 sounds heard, 0 streams open") break;
  }
  // The open at the start and the first sound's open fail with the library's own error; the
  // other two sounds play.
  EXPECT_EQ(describe(in_child([] { return play_three_through_a_thread(-1, 2); })),
            "returned: 2 sounds heard, 0 streams open");
}

}  // namespace
}  // namespace vorpell::klep
