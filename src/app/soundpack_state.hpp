// The run-time record through which the commands see and change the installed packs, the loaded
// pack and the volume. One mutex guards everything; the fields are reachable only through a
// Guard, so nothing can touch them unlocked, and the setters keep the cells the playback thread
// reads in step with the fields.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/playback_cells.hpp"
#include "app/soundpack_config.hpp"
#include "support/error.hpp"

namespace vorpell::app {

// What stood at the settings path at start.
enum class StoredSettings {
  kReadable,    // a settings file that was read, or none at all
  kUnreadable,  // a file that could not be read: kept as a backup before the first save
};

class SoundpackState {
 public:
  // Makes new cells holding `pack` and `volume`; `volume` has already passed checked_volume.
  SoundpackState(std::vector<SoundOption> sounds, std::filesystem::path config_path,
                 SharedSoundPack pack, float volume,
                 StoredSettings stored = StoredSettings::kReadable);
  // The same with cells made before: the playback thread may already read them. They are given
  // `pack` and `volume`.
  SoundpackState(std::vector<SoundOption> sounds, std::filesystem::path config_path,
                 SharedSoundPack pack, float volume, StoredSettings stored, PackHolder pack_holder,
                 VolumeCell volume_cell);

  SoundpackState(const SoundpackState&) = delete;
  SoundpackState& operator=(const SoundpackState&) = delete;

  // The cells themselves, to hand to the playback thread once at start.
  [[nodiscard]] PackHolder pack_holder() const { return pack_holder_; }
  [[nodiscard]] VolumeCell volume_cell() const { return volume_cell_; }

  // Holds the mutex for as long as it lives.
  class Guard {
   public:
    [[nodiscard]] std::vector<SoundOption>& sounds() { return state_->sounds_; }
    [[nodiscard]] const std::vector<SoundOption>& sounds() const { return state_->sounds_; }
    [[nodiscard]] const std::filesystem::path& config_path() const { return state_->config_path_; }
    [[nodiscard]] const SharedSoundPack& current_pack() const { return state_->current_pack_; }
    [[nodiscard]] float volume() const { return state_->volume_; }

    // Makes `pack` (or none) the loaded pack, in the field and in the playback thread's cell.
    void set_current_pack(SharedSoundPack pack);
    // `volume` must have passed checked_volume: finite and within 0.0 to 1.5.
    void set_volume(float volume);

   private:
    friend class SoundpackState;
    friend Status save_settings_from_state(const Guard& state);
    explicit Guard(SoundpackState& state) : state_(&state), lock_(state.mutex_) {}

    SoundpackState* state_;
    std::unique_lock<std::mutex> lock_;
  };

  [[nodiscard]] Guard lock() { return Guard(*this); }

 private:
  friend Status save_settings_from_state(const Guard& state);

  std::mutex mutex_;
  std::vector<SoundOption> sounds_;
  std::filesystem::path config_path_;
  PackHolder pack_holder_;
  VolumeCell volume_cell_;
  SharedSoundPack current_pack_;
  float volume_;
  // Until the first save has kept it, a settings file that could not be read at start.
  bool unreadable_settings_on_disk_;
};

// The path text of the loaded pack, or none: what "currentSound" is written as.
[[nodiscard]] std::optional<std::string> current_pack_path(const SoundpackState::Guard& state);

// Writes the state's volume, packs and loaded pack to its settings file. Runs under the lock, so
// two saves never overlap and the file always matches the state at some unlock. The first save
// over a file that could not be read at start keeps that file as a backup first; when the backup
// fails, so does the save, and the next save tries again.
[[nodiscard]] Status save_settings_from_state(const SoundpackState::Guard& state);

}  // namespace vorpell::app
