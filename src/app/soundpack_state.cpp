/*
 * Keeps the loaded pack and the volume in two places, as fields behind the mutex and in shared
 * cells that outlive any one lock, and writes the fields to disk on request. The constructor and
 * both setters store into the two places together, so a change needs no separate publishing step.
 * Saving works from a Guard the caller already holds, and setting a value does not save it.
 */
#include "app/soundpack_state.hpp"

#include <cassert>
#include <cmath>

namespace vorpell::app {

SoundpackState::SoundpackState(std::vector<SoundOption> sounds, std::filesystem::path config_path,
                               SharedSoundPack pack, float volume, StoredSettings stored)
    : SoundpackState(std::move(sounds), std::move(config_path), std::move(pack), volume, stored,
                     std::make_shared<CurrentPack>(), std::make_shared<SharedVolume>(volume)) {}

SoundpackState::SoundpackState(std::vector<SoundOption> sounds, std::filesystem::path config_path,
                               SharedSoundPack pack, float volume, StoredSettings stored,
                               PackHolder pack_holder, VolumeCell volume_cell)
    : sounds_(std::move(sounds)),
      config_path_(std::move(config_path)),
      pack_holder_(std::move(pack_holder)),
      volume_cell_(std::move(volume_cell)),
      current_pack_(std::move(pack)),
      volume_(volume),
      unreadable_settings_on_disk_(stored == StoredSettings::kUnreadable) {
  pack_holder_->store(current_pack_);
  volume_cell_->store(volume_);
}

void SoundpackState::Guard::set_current_pack(SharedSoundPack pack) {
  // The cell is stored first because the next line moves `pack` away.
  state_->pack_holder_->store(pack);
  state_->current_pack_ = std::move(pack);
}

void SoundpackState::Guard::set_volume(float volume) {
  assert(std::isfinite(volume) && volume >= 0.0F && volume <= 1.5F);
  state_->volume_cell_->store(volume);
  state_->volume_ = volume;
}

std::optional<std::string> current_pack_path(const SoundpackState::Guard& state) {
  if (!state.current_pack()) return std::nullopt;
  return state.current_pack()->path;
}

Status save_settings_from_state(const SoundpackState::Guard& state) {
  if (state.state_->unreadable_settings_on_disk_) {
    VORPELL_TRY(keep_settings_backup(state.config_path()));
    // Cleared only after the backup succeeded, so later saves skip this step and do not replace
    // the backup with a file written here. It stays cleared even if the save below fails.
    state.state_->unreadable_settings_on_disk_ = false;
  }
  const SoundpackConfig config{state.sounds(), current_pack_path(state), state.volume()};
  return save_soundpack_config(config, state.config_path());
}

}  // namespace vorpell::app
