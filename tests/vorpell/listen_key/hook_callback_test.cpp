/*
 * Checks how key events are filtered on their way to the play channel, how the per-thread callback
 * slot behaves, and the debug texts of listener errors. The filter tests make a channel, hand its
 * sender to a KeyCallbackState, feed events through hook_key_callback and read what arrived from
 * the receiving end as text. The slot tests work on state that belongs to the running thread, so
 * both empty the slot with a null callback before they end.
 */
#include "vorpell/listen_key/hook_callback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vorpell/listen_key/listener_error.hpp"

namespace vorpell::listen_key {
namespace {

// What reached the play channel, as debug texts.
std::vector<std::string> drain(klep::PlayReceiver& receiver) {
  std::vector<std::string> out;
  // try_recv does not wait, so the loop ends as soon as the channel is empty; whatever is to be
  // seen must have been sent before the call.
  while (auto request = receiver.try_recv()) {
    const KeyEvent* event = request->event();
    out.push_back(event ? fmt_key_event_debug(*event) : "Resolved");
  }
  return out;
}

const KeyEvent kPressA = KeyEvent::press(Key(KeyVariant::KeyA, 65));
const KeyEvent kReleaseA = KeyEvent::release(Key(KeyVariant::KeyA, 65));
const KeyEvent kPressB = KeyEvent::press(Key(KeyVariant::KeyB, 66));
const KeyEvent kReleaseB = KeyEvent::release(Key(KeyVariant::KeyB, 66));
const KeyEvent kPressAlt = KeyEvent::press(Key(KeyVariant::Alt, 0xA4));
const KeyEvent kReleaseAlt = KeyEvent::release(Key(KeyVariant::Alt, 0xA4));

struct Sequence {
  const char* name;
  std::vector<KeyEvent> in;
  std::vector<std::string> sent;
};

TEST(HookKeyCallback, FiltersRepeatsOrphanReleasesAndReset) {
  // Each row runs on a fresh state and channel, so no held key carries over. In the reset row A
  // and B are down when the reset comes; their later releases find nothing held and are dropped,
  // and the next press of A counts as a new one.
  const std::vector<Sequence> cases = {
      {"press and release", {kPressA, kReleaseA}, {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"held key repeats once",
       {kPressA, kPressA, kPressA, kPressA, kReleaseA},
       {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"release without a press, then a normal stroke",
       {kReleaseA, kReleaseA, kPressA, kReleaseA},
       {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"second release of one press",
       {kPressA, kReleaseA, kReleaseA},
       {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"overlapping keys",
       {kPressAlt, kPressA, kPressA, kReleaseAlt, kPressA, kReleaseA},
       {"KeyPress(Alt)", "KeyPress(KeyA)", "KeyRelease(Alt)", "KeyRelease(KeyA)"}},
      // A named key is the same key whatever code it came with.
      {"named key ignores its code",
       {KeyEvent::press(Key(KeyVariant::KeyA, 1)), KeyEvent::release(Key(KeyVariant::KeyA, 2))},
       {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"unknown keys with different codes are different keys",
       {KeyEvent::press(Key::unknown(92)), KeyEvent::press(Key::unknown(93)),
        KeyEvent::press(Key::unknown(92)), KeyEvent::release(Key::unknown(94)),
        KeyEvent::release(Key::unknown(92)), KeyEvent::release(Key::unknown(93))},
       {"KeyPress(Unknown(92))", "KeyPress(Unknown(93))", "KeyRelease(Unknown(92))",
        "KeyRelease(Unknown(93))"}},
      {"reset sends nothing and forgets held keys",
       {kPressA, kPressB, KeyEvent::reset(), kReleaseA, kReleaseB, kPressA, kReleaseA},
       {"KeyPress(KeyA)", "KeyPress(KeyB)", "KeyPress(KeyA)", "KeyRelease(KeyA)"}},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = klep::make_play_channel();
    KeyCallbackState state{klep::AudioPlayer(std::move(sender))};
    for (const KeyEvent& event : c.in) hook_key_callback(state, event);
    EXPECT_EQ(drain(receiver), c.sent);
    // Plain key traffic, a reset included, must leave the preview generation at 0.
    EXPECT_EQ(state.audio_player.preview_generation->load(), 0u);
  }
}

TEST(HookKeyCallback, FullChannelDropsTheEventButKeepsTheKeyHeld) {
  auto [sender, receiver] = klep::make_play_channel();
  KeyCallbackState state{klep::AudioPlayer(std::move(sender))};
  // Fills the channel directly, going round the filter: a reset given to hook_key_callback sends
  // nothing, so the channel would stay empty.
  for (std::uint32_t i = 0; i < klep::PLAY_CHANNEL_CAPACITY; ++i) {
    ASSERT_EQ(klep::send_play_request(state.audio_player.sender,
                                      klep::PlayRequest::Event(KeyEvent::reset())),
              SendStatus::Sent);
  }
  hook_key_callback(state, kPressA);  // lost: the channel is full
  hook_key_callback(state, kPressA);  // still a repeat of a held key
  // A count equal to the capacity shows that neither press got in. Draining also makes room for
  // the next two events.
  ASSERT_EQ(drain(receiver).size(), klep::PLAY_CHANNEL_CAPACITY);
  // There is room now, but A still counts as held from the lost press, so this one is filtered as
  // a repeat and the release goes out alone.
  hook_key_callback(state, kPressA);
  hook_key_callback(state, kReleaseA);
  EXPECT_EQ(drain(receiver), std::vector<std::string>{"KeyRelease(KeyA)"});
}

TEST(HookKeyCallback, ClosedChannelLosesEventsQuietly) {
  auto [sender, receiver] = klep::make_play_channel();
  KeyCallbackState state{klep::AudioPlayer(std::move(sender))};
  { auto gone = std::move(receiver); }
  // The receiver died with the block above, so nothing can be delivered any more. held_keys is
  // where it shows that the press and the release were tracked all the same.
  hook_key_callback(state, kPressA);
  hook_key_callback(state, kPressA);
  EXPECT_TRUE(state.held_keys.contains(kPressA.key));
  hook_key_callback(state, kReleaseA);
  EXPECT_FALSE(state.held_keys.contains(kPressA.key));
}

TEST(HookCallbackSlot, HoldsOneCallbackPerThreadAndHandsBackThePrevious) {
  std::vector<std::string> seen;
  // The tag in front of each text tells which of the two callbacks received the event.
  auto recorder = [&seen](const char* tag) {
    return [&seen, tag](KeyEvent event) { seen.push_back(tag + fmt_key_event_debug(event)); };
  };

  deliver_to_hook_callback(kPressA);  // empty slot: dropped
  EXPECT_FALSE(set_hook_callback(recorder("first:")));
  deliver_to_hook_callback(kPressA);
  HookCallback previous = set_hook_callback(recorder("second:"));
  ASSERT_TRUE(previous);
  previous(kReleaseB);  // the caller now owns what the slot held
  deliver_to_hook_callback(kReleaseA);

  // Another thread has a slot of its own, empty at first.
  std::thread([] {
    EXPECT_FALSE(hook_callback_slot().callback);
    deliver_to_hook_callback(kPressB);
  }).join();

  // True because the second recorder was still in the slot. It refers to the local `seen`, so it
  // must not stay there after this test.
  EXPECT_TRUE(set_hook_callback(nullptr));
  deliver_to_hook_callback(kPressA);
  // The presses delivered before the first set, on the other thread and after the slot was cleared
  // leave no trace.
  EXPECT_EQ(seen, (std::vector<std::string>{"first:KeyPress(KeyA)", "first:KeyRelease(KeyB)",
                                            "second:KeyRelease(KeyA)"}));
}

TEST(HookCallbackSlot, IsHeldWhileTheCallbackRuns) {
  int calls = 0;
  set_hook_callback([&calls](KeyEvent event) {
    ++calls;
    // The slot is marked busy for as long as its callback runs. The nested delivery below relies
    // on that: without it the callback would call itself without end.
    EXPECT_TRUE(hook_callback_slot().busy);
    deliver_to_hook_callback(event);  // re-entered: dropped, not recursed into
  });
  deliver_to_hook_callback(kPressA);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(hook_callback_slot().busy);
  set_hook_callback(nullptr);
}

TEST(ListenerError, DebugTexts) {
  // key_hook carries a number into the text; 4294967295, the largest 32-bit value, must show
  // unsigned and not as -1.
  const std::pair<ListenerError, const char*> cases[] = {
      {{ListenerErrorKind::EventTap}, "EventTap"},
      {{ListenerErrorKind::LoopSource}, "LoopSource"},
      {{ListenerErrorKind::InputMonitoringDenied}, "InputMonitoringDenied"},
      {{ListenerErrorKind::MissingDisplay}, "MissingDisplay"},
      {{ListenerErrorKind::XInputExtension}, "XInputExtension"},
      {ListenerError::key_hook(5), "KeyHook(5)"},
      {ListenerError::key_hook(0), "KeyHook(0)"},
      {ListenerError::key_hook(4294967295u), "KeyHook(4294967295)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(fmt_listener_error_debug(error), text);
}

}  // namespace
}  // namespace vorpell::listen_key
