// The two cells that the playback thread reads without a lock. The shell only ever reaches them
// through SoundpackState, under its mutex.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

#include "vorpell/soundpack/sound_pack.hpp"

namespace vorpell::app {

using SharedSoundPack = std::shared_ptr<const soundpack::SoundPack>;
// The loaded pack, or empty.
using CurrentPack = std::atomic<SharedSoundPack>;
// The volume as the bits of a 32-bit float.
using SharedVolume = std::atomic<std::uint32_t>;

using PackHolder = std::shared_ptr<CurrentPack>;
using VolumeCell = std::shared_ptr<SharedVolume>;

inline void store_volume(SharedVolume& cell, float volume) {
  cell.store(std::bit_cast<std::uint32_t>(volume), std::memory_order_release);
}
inline float load_volume(const SharedVolume& cell) {
  return std::bit_cast<float>(cell.load(std::memory_order_acquire));
}

}  // namespace vorpell::app
