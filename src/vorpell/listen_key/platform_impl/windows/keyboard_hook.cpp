#include "vorpell/listen_key/platform_impl/windows/keyboard_hook.hpp"

#include <cstdint>
#include <utility>

#include "vorpell/common/key.hpp"
#include "vorpell/listen_key/hook_callback.hpp"
#include "vorpell/listen_key/listener.hpp"
#include "vorpell/listen_key/listener_error.hpp"

namespace vorpell::listen_key {

LRESULT CALLBACK keyboard_hook_proc(int nCode, WPARAM wParam, LPARAM lParam) noexcept {
  if (nCode == HC_ACTION && lParam != 0) {
    // Only the virtual-key code matters: injected keys and the extended-key flag sound the
    // same as any other.
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    const auto code = static_cast<std::uint32_t>(info->vkCode);
    bool is_key_message = true;
    KeyEventKind kind = KeyEventKind::KeyPress;
    switch (wParam) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:  // with Alt held, and F10
        kind = KeyEventKind::KeyPress;
        break;
      case WM_KEYUP:
      case WM_SYSKEYUP:
        kind = KeyEventKind::KeyRelease;
        break;
      default:
        is_key_message = false;
        break;
    }
    if (is_key_message) {
      const Key key = key_from_virtual_key(code);
      deliver_to_hook_callback(KeyEvent{kind, key});
    }
  }
  // Every message goes on to the next hook, whatever happened above.
  return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

namespace {

void unhook_and_clear(HHOOK hook) {
  UnhookWindowsHookEx(hook);
  set_hook_callback(nullptr);
}

}  // namespace

void run_keyboard_listener(klep::AudioPlayer audio_player) {
  set_hook_callback(make_hook_callback(std::move(audio_player)));

  // A global low-level hook owned by this thread: Windows calls it from this thread's message
  // loop below, so the callback and its state never leave this thread.
  HHOOK hook = SetWindowsHookExA(WH_KEYBOARD_LL, keyboard_hook_proc, nullptr, 0);
  if (hook == nullptr) {
    set_hook_callback(nullptr);
    report_listener_stopped(ListenerError::key_hook(static_cast<std::uint32_t>(GetLastError())));
    return;
  }

  MSG message;
  for (;;) {
    const BOOL result = GetMessageA(&message, nullptr, 0, 0);
    if (result == 0) {  // this thread's quit message
      unhook_and_clear(hook);
      return;
    }
    if (result == -1) {
      const auto code = static_cast<std::uint32_t>(GetLastError());
      unhook_and_clear(hook);
      report_listener_stopped(ListenerError::key_hook(code));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace vorpell::listen_key
