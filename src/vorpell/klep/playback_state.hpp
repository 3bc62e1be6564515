// The state that the rest of the program shares with the playback thread besides the play
// channel: the current pack, the volume, and the one rule every stored volume goes through.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>

#include "support/error.hpp"
#include "vorpell/common/audio_source.hpp"
#include "vorpell/common/key.hpp"
#include "vorpell/common/sound_pack.hpp"
#include "vorpell/klep/current_pack.hpp"

namespace vorpell::klep {

inline constexpr float MAX_VOLUME = 1.5f;

// The gain of every sound started from now on, as the bits of a 32-bit float in one atomic
// word. The value stands alone, so relaxed accesses are all it needs.
class SharedVolume {
 public:
  explicit SharedVolume(float volume) : bits_(std::bit_cast<std::uint32_t>(volume)) {}

  [[nodiscard]] float load() const noexcept {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
  }
  void store(float volume) noexcept {
    bits_.store(std::bit_cast<std::uint32_t>(volume), std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint32_t> bits_;
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

// Refuses a value that is not finite; clamps every other value to 0.0 .. MAX_VOLUME and leaves
// one inside the range untouched (so -0.0 stays -0.0).
[[nodiscard]] Result<float> checked_volume(float value);

// The pack's sound for the event, as a copy that shares the samples, or none.
[[nodiscard]] std::optional<AudioSource> sound_for_event(const soundpack::SoundPack& pack,
                                                         listen_key::KeyEvent event);

}  // namespace vorpell::klep
