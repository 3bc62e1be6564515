#include "shell/setup.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "app/data_dir.hpp"
#include "app/legacy_migration.hpp"
#include "app/soundpack_config.hpp"
#include "app/soundpack_state.hpp"
#include "framework/thread.hpp"
#include "shell/dashboard.hpp"
#include "shell/tray_menu.hpp"
#include "shell/update_check.hpp"
#include "vorpell/common/play_channel.hpp"
#include "vorpell/klep/playback_state.hpp"
#include "vorpell/klep/playback_thread.hpp"
#include "vorpell/listen_key/listener.hpp"
#include "vorpell/soundpack/pack_loader.hpp"

namespace vorpell::shell {

namespace {

// The play channel, then the playback thread before the listener so that the first key event
// already has a receiver. The player is the channel's other end, for the commands.
klep::AudioPlayer start_engine(const app::PackHolder& current_pack,
                               const app::VolumeCell& shared_volume) {
  auto [sender, receiver] = klep::make_play_channel();
  framework::spawn_detached(
      [receiver = std::move(receiver), current_pack, shared_volume]() mutable {
        klep::run_playback_thread(std::move(receiver), current_pack, shared_volume);
      });
  klep::AudioPlayer player(std::move(sender));
  framework::spawn_detached([listener_player = player]() mutable {
    listen_key::run_keyboard_listener(std::move(listener_player));
  });
  return player;
}

// The stored volume, or 1.0 when it is refused.
float start_volume(const app::SoundpackConfig& settings) {
  const Result<float> volume = klep::checked_volume(settings.volume);
  return volume.ok() ? *volume : 1.0F;
}

// Where the settings file is already there, the program does not wait for the tray before it
// starts hearing keys: the settings are read, the stored pack starts loading on a thread of its
// own and the engine starts at once, its pack cell empty until the pack has loaded (a key pressed
// before then plays nothing, as one pressed before the listener started). The tray's first
// widgets load the desktop's theme, tens of milliseconds; decoding a long pack takes a few
// hundred. Without a settings file the migration may yet bring one, and then every step waits
// for the one before it.
struct EarlyStart {
  std::optional<app::LoadedSettings> settings;
  std::future<Result<soundpack::SoundPack>> pack;
  app::PackHolder pack_holder;
  app::VolumeCell volume_cell;
  std::optional<klep::AudioPlayer> player;
};

EarlyStart start_early(const Result<std::filesystem::path>& data_folder) {
  EarlyStart early;
  if (!data_folder.ok()) return early;
  const std::filesystem::path settings_path = *data_folder / app::kSettingsFileName;
  // The migration's own test: a file whose attributes cannot be read counts as missing.
  std::error_code error;
  if (!std::filesystem::exists(settings_path, error) || error) return early;
  early.settings = app::load_settings(settings_path);
  if (const auto& current = early.settings->config.current_sound) {
    early.pack = std::async(std::launch::async,
                            [path = *current] { return soundpack::load_soundpack(path); });
  }
  early.pack_holder = std::make_shared<app::CurrentPack>();
  early.volume_cell = std::make_shared<app::SharedVolume>(start_volume(early.settings->config));
  early.player = start_engine(early.pack_holder, early.volume_cell);
  return early;
}

}  // namespace

Status setup_app(framework::App& app) {
  const Result<std::filesystem::path> found_data_folder = app::app_data_dir();
  EarlyStart early = start_early(found_data_folder);

  // The tray first, so the program is visible as soon as the event loop runs; then the update
  // check alongside.
  VORPELL_TRY(build_tray(app));
  start_update_check(app);

  // The data folder, and an older installation's data when this one has no settings yet.
  VORPELL_TRY_ASSIGN(const std::filesystem::path data_folder, found_data_folder);
  const std::filesystem::path settings_path = data_folder / app::kSettingsFileName;
  app::migrate_legacy_data_or_report(data_folder, settings_path);

  // The stored settings, each falling back quietly to its default. A file that cannot be read
  // is kept as a backup by the first save that replaces it. A file that was already there was
  // read before the tray (the migration leaves an existing file alone).
  app::LoadedSettings loaded_settings =
      early.settings ? std::move(*early.settings) : app::load_settings(settings_path);
  app::SoundpackConfig& settings = loaded_settings.config;
  const float volume = start_volume(settings);
  std::shared_ptr<const soundpack::SoundPack> pack;
  if (settings.current_sound) {
    Result<soundpack::SoundPack> loaded =
        early.pack.valid() ? early.pack.get() : soundpack::load_soundpack(*settings.current_sound);
    if (loaded.ok()) pack = std::make_shared<const soundpack::SoundPack>(std::move(loaded).value());
  }

  // The state the commands change, holding the cells the playback thread reads: those of the
  // early start, now given the pack, or new ones.
  const app::StoredSettings stored = loaded_settings.unreadable ? app::StoredSettings::kUnreadable
                                                                : app::StoredSettings::kReadable;
  auto state = early.player ? std::make_shared<app::SoundpackState>(
                                  std::move(settings.sounds), settings_path, pack, volume, stored,
                                  early.pack_holder, early.volume_cell)
                            : std::make_shared<app::SoundpackState>(
                                  std::move(settings.sounds), settings_path, pack, volume, stored);

  // Without a pack there is nothing to hear, so the dashboard asks for one. Without the dashboard
  // there is no way to choose a pack either: the user is told, and the program ends, rather than
  // sit silent in the tray.
  if (!pack) {
    const Status shown = show_dashboard(app);
    if (!shown.ok()) {
      tell_dashboard_failed(app, shown.error());
      return shown;
    }
  }

  const app::PackHolder current_pack = state->pack_holder();
  const app::VolumeCell shared_volume = state->volume_cell();
  app.manage(std::move(state));
  klep::AudioPlayer player =
      early.player ? std::move(*early.player) : start_engine(current_pack, shared_volume);
  app.manage(std::move(player));
  return {};
}

}  // namespace vorpell::shell
