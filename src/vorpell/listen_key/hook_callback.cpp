#include "vorpell/listen_key/hook_callback.hpp"

#include <algorithm>
#include <utility>

#include "support/c_callback.hpp"

namespace vorpell::listen_key {

bool HeldKeys::contains(Key key) const {
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

bool HeldKeys::insert(Key key) {
  if (contains(key)) return false;
  keys_.push_back(key);
  return true;
}

bool HeldKeys::erase(Key key) {
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return false;
  *it = keys_.back();
  keys_.pop_back();
  return true;
}

void hook_key_callback(KeyCallbackState& state, KeyEvent event) {
  switch (event.kind) {
    case KeyEventKind::KeyPress:
      // Auto-repeat of a held key sounds once, on its first press.
      if (!state.held_keys.insert(event.key)) return;
      break;
    case KeyEventKind::KeyRelease:
      // A key that was already down when we started makes no sound on its way up.
      if (!state.held_keys.erase(event.key)) return;
      break;
    case KeyEventKind::Reset:
      state.held_keys.clear();
      return;
  }
  (void)klep::send_play_request(state.audio_player.sender, klep::PlayRequest::Event(event));
}

HookCallback make_hook_callback(klep::AudioPlayer audio_player) {
  return [state = KeyCallbackState(std::move(audio_player))](KeyEvent event) mutable {
    hook_key_callback(state, event);
  };
}

HookCallbackSlot& hook_callback_slot() {
  thread_local HookCallbackSlot slot;
  return slot;
}

HookCallback set_hook_callback(HookCallback callback) {
  HookCallbackSlot& slot = hook_callback_slot();
  std::swap(slot.callback, callback);
  return callback;
}

void deliver_to_hook_callback(KeyEvent event) noexcept {
  HookCallbackSlot& slot = hook_callback_slot();
  if (slot.busy || !slot.callback) return;
  slot.busy = true;
  // The Windows hook calls this from the system's frames. An event that the callback cannot
  // take (more keys held than ever before, and no memory left to note one more) is lost, as one
  // that meets a full channel is.
  guard_c_callback([&slot, event] { slot.callback(event); }, [](const std::exception_ptr&) {});
  slot.busy = false;
}

}  // namespace vorpell::listen_key
