/*
 * Bounds a volume value and looks up the sound a pack holds for a key event.
 */
#include "vorpell/klep/playback_state.hpp"

#include <cmath>

namespace vorpell::klep {

Result<float> checked_volume(float value) {
  // Tested first because NaN fails both comparisons below and would pass through; 1.7 comes back
  // as 1.5.
  if (!std::isfinite(value)) return Error("volume must be finite");
  if (value < 0.0f) return 0.0f;
  if (value > MAX_VOLUME) return MAX_VOLUME;
  return value;
}

std::optional<AudioSource> sound_for_event(const soundpack::SoundPack& pack,
                                           listen_key::KeyEvent event) {
  if (pack.sounds.empty()) return std::nullopt;
  const auto found = pack.sounds.find(event);
  if (found == pack.sounds.end()) return std::nullopt;
  return found->second;
}

}  // namespace vorpell::klep
