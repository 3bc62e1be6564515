#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_output_backend.hpp"
#include "vorpell/klep/playback_state.hpp"
#include "vorpell/klep/playback_thread.hpp"

namespace vorpell::klep {
namespace {

using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;
using testing::FakeOutputBackend;
using testing::make_source;
using testing::render;

const KeyEvent kPressA = KeyEvent::press(Key(KeyVariant::KeyA));
constexpr std::size_t kFrames = 4;

// Set on the thread that plays, so that a pack can tell where it was freed.
thread_local bool t_playback_thread = false;

// A pack whose one sound is `level` throughout; it counts in `freed_while_playing` if the
// playback thread is the one that frees it.
std::shared_ptr<const soundpack::SoundPack> level_pack(int level,
                                                       std::atomic<int>& freed_while_playing) {
  auto* pack = new soundpack::SoundPack;
  pack->path = std::to_string(level);
  pack->sounds.emplace(kPressA, make_source(std::vector<float>(kFrames, float(level)), 48000, 1));
  return std::shared_ptr<const soundpack::SoundPack>(
      pack, [&freed_while_playing](const soundpack::SoundPack* p) {
        if (t_playback_thread) freed_while_playing.fetch_add(1);
        delete p;
      });
}

// The program's shape: pack selection replaces the pack while the playback thread looks key
// events up in it and the device plays what it added. Every sound comes whole from one pack,
// and no replaced pack is ever freed by the playback thread (which would free a whole pack's
// worth of memory between two key sounds).
TEST(CurrentPack, SwapsWhileThePlaybackThreadResolvesEventsAndRenders) {
  constexpr int kSwaps = 4000;
  std::atomic<int> freed_while_playing{0};
  auto cell = std::make_shared<CurrentPack>(level_pack(1, freed_while_playing));
  auto volume = std::make_shared<SharedVolume>(1.0f);
  std::atomic<bool> playing{false};
  std::atomic<bool> swapping{true};

  FakeOutputBackend backend;
  backend.device = OutputDevice{"fake", {48000, 1}};
  PlaybackLoop loop(cell, volume, backend);
  ::testing::internal::CaptureStderr();
  loop.start();
  ASSERT_EQ(::testing::internal::GetCapturedStderr(), "audio output opened with Fixed(512)\n");
  Mixer& mixer = *backend.opened.at(0).mixer;

  std::vector<float> last;
  int played = 0;
  int wrong = 0;
  std::thread playback([&] {
    t_playback_thread = true;
    playing.store(true);
    // One more round once the swaps are over, so that the last pack is heard.
    for (bool more = true; more;) {
      more = swapping.load();
      loop.handle(PlayRequest::Event(kPressA));
      last = render(mixer, kFrames);
      if (last[0] != 0.0f) ++played;
      for (const float sample : last) wrong += sample != last[0] || sample > float(kSwaps + 1);
    }
    loop.stop();
  });

  // Every pack but the one in the cell is freed by whoever drops the cell's share of it.
  while (!playing.load()) std::this_thread::yield();
  for (int level = 2; level <= kSwaps; ++level) {
    cell->store(level % 7 == 0 ? nullptr : level_pack(level, freed_while_playing));
  }
  cell->store(level_pack(kSwaps + 1, freed_while_playing));
  swapping.store(false);
  playback.join();

  EXPECT_EQ(wrong, 0);
  EXPECT_GT(played, 0);
  EXPECT_THAT(last, ::testing::Each(float(kSwaps + 1)));
  EXPECT_EQ(freed_while_playing.load(), 0);
  EXPECT_EQ(cell->load()->path, std::to_string(kSwaps + 1));
}

}  // namespace
}  // namespace vorpell::klep
