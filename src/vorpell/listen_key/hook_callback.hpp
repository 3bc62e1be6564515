// What the keyboard listener does with each key event, whatever the platform layer that
// produced it: drop the auto-repeat of a held key and the release of a key never seen going
// down, and send everything else to the playback thread without waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "vorpell/common/key.hpp"
#include "vorpell/common/play_channel.hpp"

namespace vorpell::listen_key {

// The keys currently held down. Members compare by `Key` equality, so `Unknown` keys with
// different codes are different members. Only a handful of keys are ever down at once, so a
// flat list beats a hashed one here, and it allocates only when it grows past its largest size
// so far: a press after a release costs no allocation on the hook path.
class HeldKeys {
 public:
  HeldKeys() { keys_.reserve(16); }

  [[nodiscard]] bool contains(Key key) const;
  // False when the key was already held.
  bool insert(Key key);
  // False when the key was not held.
  bool erase(Key key);
  // Forgets every key and keeps the allocation.
  void clear() noexcept { keys_.clear(); }
  [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }

 private:
  std::vector<Key> keys_;
};

struct KeyCallbackState {
  klep::AudioPlayer audio_player;
  HeldKeys held_keys;

  explicit KeyCallbackState(klep::AudioPlayer player) : audio_player(std::move(player)) {}
};

// The callback body. Its only output is a non-blocking send on the play channel; when the
// channel is full or closed the event is lost, but the held keys are updated first, so a
// dropped press still pairs with its release.
void hook_key_callback(KeyCallbackState& state, KeyEvent event);

// A callable taking one key event. The listener's own callback owns its KeyCallbackState; an
// empty one means none.
using HookCallback = std::function<void(KeyEvent)>;

[[nodiscard]] HookCallback make_hook_callback(klep::AudioPlayer audio_player);

// The calling thread's callback slot, which the platform's hook procedure can reach without
// any argument of ours. Created on first use on a thread, destroyed with it.
struct HookCallbackSlot {
  HookCallback callback;
  bool busy = false;  // held by a running callback
};
[[nodiscard]] HookCallbackSlot& hook_callback_slot();

// Puts `callback` (or nothing) into this thread's slot and hands back what it held.
HookCallback set_hook_callback(HookCallback callback);

// Calls this thread's callback with `event`, holding the slot for the duration of the call.
// With an empty slot, if the callback itself somehow delivers again, or if it throws, the event
// is dropped.
void deliver_to_hook_callback(KeyEvent event) noexcept;

}  // namespace vorpell::listen_key
