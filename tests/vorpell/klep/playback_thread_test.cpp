#include "vorpell/klep/playback_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_output_backend.hpp"

namespace vorpell::klep {
namespace {

using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;
using ::testing::ElementsAre;
using testing::FakeOutputBackend;
using testing::make_source;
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

}  // namespace
}  // namespace vorpell::klep
