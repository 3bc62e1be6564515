// The X11 listener against a real X server, with keys injected through XTest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vorpell/common/key.hpp"
#include "vorpell/common/play_channel.hpp"
#include "vorpell/listen_key/listener.hpp"

// Last: Xlib's KeyPress and KeyRelease macros would clash with our names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vorpell::listen_key {
namespace {

using namespace std::chrono_literals;

// X key codes: the Linux input-layer code plus 8.
constexpr unsigned kA = 30 + 8;
constexpr unsigned kF = 33 + 8;
constexpr unsigned kLeftAlt = 56 + 8;
constexpr unsigned kRightAlt = 100 + 8;
constexpr unsigned kRightMeta = 126 + 8;
constexpr unsigned kKeypadEnter = 96 + 8;
constexpr unsigned kKeypad7 = 71 + 8;
constexpr unsigned kIso102nd = 86 + 8;
constexpr unsigned kF12 = 88 + 8;
constexpr unsigned kHighest = 255;  // past the end of the table

struct Step {
  unsigned keycode;
  bool down;
  std::chrono::milliseconds hold_after = 0ms;
};

std::optional<std::string> next_event(klep::PlayReceiver& receiver,
                                      std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  do {
    if (auto request = receiver.try_recv()) {
      const KeyEvent* event = request->event();
      return event ? fmt_key_event_debug(*event) : "Resolved";
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

class X11Listener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    injector_ = XOpenDisplay(nullptr);
    ASSERT_NE(injector_, nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(injector_, &event_base, &error_base, &major, &minor));

    auto [sender, receiver] = klep::make_play_channel();
    receiver_.emplace(std::move(receiver));
    // Like the program's own listener, this thread is never joined: it lives until the process
    // ends.
    std::thread(run_keyboard_listener, klep::AudioPlayer(std::move(sender))).detach();

    // Tap a key until the listener hears it: then it has selected its events.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<std::string> heard;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
      tap(kF12);
      heard = next_event(*receiver_, 100ms);
    }
    ASSERT_EQ(heard, "KeyPress(F12)") << "the listener never heard a key";
    ASSERT_EQ(next_event(*receiver_, 2s), "KeyRelease(F12)");
    while (next_event(*receiver_, 200ms)) {
    }
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY)";
    ASSERT_TRUE(receiver_.has_value());
  }

  static void press(unsigned keycode, bool down) {
    XTestFakeKeyEvent(injector_, keycode, down ? True : False, CurrentTime);
    XSync(injector_, False);
  }
  static void tap(unsigned keycode) {
    press(keycode, true);
    press(keycode, false);
  }

  // Everything the listener sends for `steps`: waits for `expected` events, then a little
  // longer, so that an extra event (a repeat, a second copy) would be seen too.
  static std::vector<std::string> run(const std::vector<Step>& steps, std::size_t expected) {
    for (const Step& step : steps) {
      press(step.keycode, step.down);
      std::this_thread::sleep_for(step.hold_after);
    }
    std::vector<std::string> out;
    while (out.size() < expected) {
      auto event = next_event(*receiver_, 3s);
      if (!event) break;
      out.push_back(*event);
    }
    while (auto extra = next_event(*receiver_, 300ms)) out.push_back(*extra);
    return out;
  }

  static inline Display* injector_ = nullptr;
  static inline std::optional<klep::PlayReceiver> receiver_;
};

TEST_F(X11Listener, SendsEachStrokeOnceOnThePlayChannel) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"a key held for a second",
       {{kA, true, 1000ms}, {kA, false}},
       {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"Alt+F",
       {{kLeftAlt, true}, {kF, true}, {kF, false}, {kLeftAlt, false}},
       {"KeyPress(Alt)", "KeyPress(KeyF)", "KeyRelease(KeyF)", "KeyRelease(Alt)"}},
      {"right Meta has no key of its own",
       {{kRightMeta, true}, {kRightMeta, false}},
       {"KeyPress(Unknown(134))", "KeyRelease(Unknown(134))"}},
      {"a code past the table",
       {{kHighest, true}, {kHighest, false}},
       {"KeyPress(Unknown(255))", "KeyRelease(Unknown(255))"}},
      {"right Alt, keypad Enter, keypad 7 and the ISO key",
       {{kRightAlt, true},
        {kRightAlt, false},
        {kKeypadEnter, true},
        {kKeypadEnter, false},
        {kKeypad7, true},
        {kKeypad7, false},
        {kIso102nd, true},
        {kIso102nd, false}},
       {"KeyPress(AltGr)", "KeyRelease(AltGr)", "KeyPress(Return)", "KeyRelease(Return)",
        "KeyPress(Kp7)", "KeyRelease(Kp7)", "KeyPress(IntlBackslash)",
        "KeyRelease(IntlBackslash)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.steps, c.sent.size()), c.sent);
  }
}

TEST(X11ListenerWithoutDisplay, StopsWithMissingDisplay) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");

  auto [sender, receiver] = klep::make_play_channel();
  testing::internal::CaptureStderr();
  std::thread(run_keyboard_listener, klep::AudioPlayer(std::move(sender))).join();
  const std::string err = testing::internal::GetCapturedStderr();
  if (display) setenv("DISPLAY", saved.c_str(), 1);

  EXPECT_EQ(err, "vorpell listener stopped: MissingDisplay\n");
  // The listener let go of its sending end: the channel is closed and empty.
  EXPECT_FALSE(receiver.recv().has_value());
}

}  // namespace
}  // namespace vorpell::listen_key
