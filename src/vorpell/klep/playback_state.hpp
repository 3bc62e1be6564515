// The state that the rest of the program shares with the playback thread besides the play
// channel: the current pack, the volume, and the one rule every stored volume goes through.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/error.hpp"
#include "vorpell/common/audio_source.hpp"
#include "vorpell/common/key.hpp"
#include "vorpell/common/sound_pack.hpp"

namespace vorpell::klep {

inline constexpr float MAX_VOLUME = 1.5f;

// The pack the playback thread looks key events up in, or none. A load hands out a share of
// the pack, so a pack replaced while its sounds play is freed only once the last share goes.
//
// Backed by the standard atomic shared pointer. On this toolchain it is not formally lock-free:
// it guards the pointer with a spin bit kept inside the control-block word, held only for the
// few instructions of a pointer copy plus one reference-count increment. A store never frees
// under that bit (the old pack is released after it is cleared), no syscall or allocation
// happens inside it, and the writers (setup, pack selection) are rare, so the playback thread
// can at worst spin for a handful of instructions. That keeps the cell simple and correct for
// any number of readers, which a hand-made hazard scheme would not buy us here.
class CurrentPack {
 public:
  CurrentPack() = default;
  explicit CurrentPack(std::shared_ptr<const soundpack::SoundPack> pack) : pack_(std::move(pack)) {}

  [[nodiscard]] std::shared_ptr<const soundpack::SoundPack> load() const noexcept {
    return pack_.load(std::memory_order_acquire);
  }
  void store(std::shared_ptr<const soundpack::SoundPack> pack) noexcept {
    pack_.store(std::move(pack), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const soundpack::SoundPack>> pack_;
};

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
