// The Windows listener: the hook procedure on its own, then the whole listener thread with keys
// injected through SendInput.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vorpell/common/key.hpp"
#include "vorpell/common/play_channel.hpp"
#include "vorpell/listen_key/hook_callback.hpp"
#include "vorpell/listen_key/listener.hpp"
#include "vorpell/listen_key/platform_impl/windows/keyboard_hook.hpp"

namespace vorpell::listen_key {
namespace {

using namespace std::chrono_literals;

// Calls the hook procedure directly with hand-made arguments, so no hook is installed. Events
// arrive through this thread's callback slot.
TEST(KeyboardHookProc, TurnsTheFourKeyMessagesIntoEventsAndPassesEverythingOn) {
  struct Case {
    const char* name;
    int n_code;
    WPARAM message;
    DWORD vk;  // 0: no KBDLLHOOKSTRUCT at all
    DWORD flags;
    std::vector<std::string> events;
  };
  // Rows with no events are those the procedure must pass on unread: a negative code, which
  // Windows tells hooks not to process, a code other than HC_ACTION, a null l_param, and messages
  // that are not one of the four. The unmapped row gives 0x5C, which is 92 and so shows as
  // Unknown(92).
  const std::vector<Case> cases = {
      {"key down", HC_ACTION, WM_KEYDOWN, 0x41, 0, {"KeyPress(KeyA)"}},
      {"key up", HC_ACTION, WM_KEYUP, 0x41, LLKHF_UP, {"KeyRelease(KeyA)"}},
      {"system key down (Alt held)",
       HC_ACTION,
       WM_SYSKEYDOWN,
       0x46,
       LLKHF_ALTDOWN,
       {"KeyPress(KeyF)"}},
      {"system key up", HC_ACTION, WM_SYSKEYUP, 0x79, LLKHF_UP, {"KeyRelease(F10)"}},
      {"injected extended key",
       HC_ACTION,
       WM_KEYDOWN,
       0xA3,
       LLKHF_INJECTED | LLKHF_EXTENDED,
       {"KeyPress(ControlRight)"}},
      {"unmapped code", HC_ACTION, WM_KEYDOWN, 0x5C, 0, {"KeyPress(Unknown(92))"}},
      {"negative code", -1, WM_KEYDOWN, 0x41, 0, {}},
      {"not an action", HC_ACTION + 3, WM_KEYDOWN, 0x41, 0, {}},
      {"no key information", HC_ACTION, WM_KEYDOWN, 0, 0, {}},
      {"character message", HC_ACTION, WM_CHAR, 0x41, 0, {}},
      {"system character message", HC_ACTION, WM_SYSCHAR, 0x41, 0, {}},
  };

  std::vector<std::pair<std::string, std::uint32_t>> seen;
  set_hook_callback(
      [&seen](KeyEvent event) { seen.emplace_back(fmt_key_event_debug(event), event.key.code); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    KBDLLHOOKSTRUCT info{};
    info.vkCode = c.vk;
    // The same in every row while the virtual key changes, so an event built from the scan code
    // would not match.
    info.scanCode = 0x1E;
    info.flags = c.flags;
    const LPARAM l_param = c.vk == 0 ? 0 : reinterpret_cast<LPARAM>(&info);
    // A low-level hook that returns a nonzero value of its own swallows the key. The result must
    // therefore equal what CallNextHookEx gives for the same arguments.
    EXPECT_EQ(keyboard_hook_proc(c.n_code, c.message, l_param),
              CallNextHookEx(nullptr, c.n_code, c.message, l_param));
    std::vector<std::string> texts;
    for (const auto& [text, code] : seen) {
      texts.push_back(text);
      EXPECT_EQ(code, c.vk);  // the event carries the virtual-key code it came from
    }
    EXPECT_EQ(texts, c.events);
  }
  set_hook_callback(nullptr);
}

// A second low-level hook, installed before the listener's: Windows calls the newest hook first,
// so this one sees a message only if the listener's hook passed it on.
class SpyHook {
 public:
  SpyHook() {
    // Windows calls a low-level hook on the thread that installed it, while that thread fetches
    // messages. The hook therefore gets a thread that does nothing but run a message loop.
    thread_ = std::thread([this] {
      thread_id_ = GetCurrentThreadId();
      HHOOK hook = SetWindowsHookExA(WH_KEYBOARD_LL, &SpyHook::proc, nullptr, 0);
      installed_ = hook != nullptr;
      // Set last: the constructor waits for it, so the thread id and the outcome of the
      // installation are known once it returns.
      ready_ = true;
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      if (hook) UnhookWindowsHookEx(hook);
    });
    while (!ready_) std::this_thread::sleep_for(1ms);
  }
  // Posting fails until the thread has a message queue, hence the retries. WM_QUIT makes
  // GetMessageA return 0, which ends the loop; the thread then removes its own hook and can be
  // joined.
  ~SpyHook() {
    while (!PostThreadMessageA(thread_id_, WM_QUIT, 0, 0)) std::this_thread::sleep_for(1ms);
    thread_.join();
  }
  [[nodiscard]] bool installed() const { return installed_; }

  // (message, virtual-key code) pairs seen since the last call.
  static std::vector<std::pair<WPARAM, DWORD>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  static LRESULT CALLBACK proc(int n_code, WPARAM w_param, LPARAM l_param) {
    // A null l_param carries no key information and must not be dereferenced.
    if (n_code == HC_ACTION && l_param != 0) {
      // The lock ends with this block, so it is not held while the next hook runs.
      std::lock_guard lock(mutex_);
      seen_.emplace_back(w_param, reinterpret_cast<const KBDLLHOOKSTRUCT*>(l_param)->vkCode);
    }
    return CallNextHookEx(nullptr, n_code, w_param, l_param);
  }

  // Started in the constructor's body and not in an initialiser, so the atomics declared below
  // already exist when the thread writes to them.
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> installed_{false};
  std::atomic<bool> ready_{false};
  // Static because Windows hands a hook procedure no pointer to an object. All SpyHook objects
  // would share this list, so use one at a time.
  static inline std::mutex mutex_;
  static inline std::vector<std::pair<WPARAM, DWORD>> seen_;
};

// Sends the whole list in one SendInput call, which keeps the keys in order with no other input
// between them. A failed assertion leaves only this helper; the calling test goes on.
void send_keys(const std::vector<std::pair<WORD, bool>>& keys) {
  std::vector<INPUT> inputs;
  for (const auto& [vk, down] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
}

// Polls until a request arrives or the time is up, and then gives nullopt. The channel is looked
// at once even if `within` is zero.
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

std::vector<std::string> collect(klep::PlayReceiver& receiver, std::size_t expected) {
  std::vector<std::string> out;
  while (out.size() < expected) {
    // The three seconds count anew for each event; the first wait that runs out ends the
    // collecting, and the caller's comparison shows what is missing.
    auto event = next_event(receiver, 3s);
    if (!event) break;
    out.push_back(*event);
  }
  // A little longer, so that an extra event would show.
  while (auto extra = next_event(receiver, 200ms)) out.push_back(*extra);
  return out;
}

TEST(WindowsListener, HearsInjectedKeysAndPassesEveryMessageOn) {
  SpyHook spy;
  ASSERT_TRUE(spy.installed());

  auto [sender, receiver] = klep::make_play_channel();
  std::atomic<DWORD> listener_thread_id{0};
  // The closure owns the player and with it the sending end of the channel, so nothing on the
  // test's side keeps the channel open.
  std::thread listener([&listener_thread_id, player = klep::AudioPlayer(std::move(sender))] {
    listener_thread_id = GetCurrentThreadId();
    run_keyboard_listener(player);
  });

  // Tap F12 until the listener hears it: then its hook is in place.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::optional<std::string> heard;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    // Taps sent before the hook is in place are lost to the listener, so they are repeated until
    // one is heard.
    send_keys({{VK_F12, true}, {VK_F12, false}});
    heard = next_event(receiver, 100ms);
  }
  EXPECT_EQ(heard, "KeyPress(F12)") << "the hook never saw a SendInput key";
  // Reads away the rest of the taps, which may still be arriving, so that the first case starts
  // with an empty channel.
  while (next_event(receiver, 200ms)) {
  }
  // The spy saw every tap too, including those the listener missed; they are thrown away here.
  SpyHook::take();

  struct Case {
    const char* name;
    std::vector<std::pair<WORD, bool>> keys;
    std::vector<std::pair<WPARAM, DWORD>> messages;  // what the next hook must see
    std::vector<std::string> sent;
  };
  // The repeating key shows the two sides apart: five messages pass on, two events are sent. In
  // Alt+F the keys come as system messages while Alt is down, but Alt's own release is a plain
  // WM_KEYUP.
  const std::vector<Case> cases = {
      {"press and release",
       {{'A', true}, {'A', false}},
       {{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}},
       {"KeyPress(KeyA)", "KeyRelease(KeyA)"}},
      {"a held key repeating",
       {{'S', true}, {'S', true}, {'S', true}, {'S', true}, {'S', false}},
       {{WM_KEYDOWN, 'S'},
        {WM_KEYDOWN, 'S'},
        {WM_KEYDOWN, 'S'},
        {WM_KEYDOWN, 'S'},
        {WM_KEYUP, 'S'}},
       {"KeyPress(KeyS)", "KeyRelease(KeyS)"}},
      {"Alt+F",
       {{VK_LMENU, true}, {'F', true}, {'F', false}, {VK_LMENU, false}},
       {{WM_SYSKEYDOWN, VK_LMENU}, {WM_SYSKEYDOWN, 'F'}, {WM_SYSKEYUP, 'F'}, {WM_KEYUP, VK_LMENU}},
       {"KeyPress(Alt)", "KeyPress(KeyF)", "KeyRelease(KeyF)", "KeyRelease(Alt)"}},
      {"unmapped right Windows key",
       {{VK_RWIN, true}, {VK_RWIN, false}},
       {{WM_KEYDOWN, VK_RWIN}, {WM_KEYUP, VK_RWIN}},
       {"KeyPress(Unknown(92))", "KeyRelease(Unknown(92))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_keys(c.keys);
    // Collecting comes first: its closing 200 ms without an event also give the spy time to see
    // the last message.
    EXPECT_EQ(collect(receiver, c.sent.size()), c.sent);
    EXPECT_EQ(SpyHook::take(), c.messages);
  }

  // The thread's quit message ends the loop; the listener removes its hook and lets go of its
  // callback, so its end of the channel goes too.
  while (!PostThreadMessageA(listener_thread_id, WM_QUIT, 0, 0)) std::this_thread::sleep_for(1ms);
  listener.join();
  // recv gives nothing only because the channel is both empty and closed, which shows that the
  // sending end is gone.
  EXPECT_FALSE(receiver.recv().has_value());
  send_keys({{'A', true}, {'A', false}});
  // With the listener gone no event can tell when the keys have been handled, so a fixed wait has
  // to do.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(SpyHook::take(),
            (std::vector<std::pair<WPARAM, DWORD>>{{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}}));
}

}  // namespace
}  // namespace vorpell::listen_key
