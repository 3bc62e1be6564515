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

// The stored pack, loading on a thread of its own while the tray is built: decoding a long pack
// takes a few hundred milliseconds, which would otherwise come on top of everything before it.
// Only when the settings file is already there; a missing one may yet come from the migration,
// and then everything happens in order.
struct EarlyLoad {
  std::optional<app::LoadedSettings> settings;
  std::future<Result<soundpack::SoundPack>> pack;
};

EarlyLoad start_early_load(const Result<std::filesystem::path>& data_folder) {
  EarlyLoad early;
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
  return early;
}

}  // namespace

Status setup_app(framework::App& app) {
  const Result<std::filesystem::path> found_data_folder = app::app_data_dir();
  EarlyLoad early = start_early_load(found_data_folder);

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
  const Result<float> volume = klep::checked_volume(settings.volume);
  std::shared_ptr<const soundpack::SoundPack> pack;
  if (settings.current_sound) {
    Result<soundpack::SoundPack> loaded =
        early.pack.valid() ? early.pack.get() : soundpack::load_soundpack(*settings.current_sound);
    if (loaded.ok()) pack = std::make_shared<const soundpack::SoundPack>(std::move(loaded).value());
  }

  // The cells the playback thread reads, inside the state the commands change.
  auto state = std::make_shared<app::SoundpackState>(
      std::move(settings.sounds), settings_path, pack, volume.ok() ? *volume : 1.0F,
      loaded_settings.unreadable ? app::StoredSettings::kUnreadable
                                 : app::StoredSettings::kReadable);

  // Without a pack there is nothing to hear, so the dashboard asks for one.
  if (!pack) VORPELL_TRY(show_dashboard(app));

  // The state for the commands, the play channel, then the playback thread before the
  // listener so that the first key event already has a receiver.
  const app::PackHolder current_pack = state->pack_holder();
  const app::VolumeCell shared_volume = state->volume_cell();
  app.manage(std::move(state));
  auto [sender, receiver] = klep::make_play_channel();
  framework::spawn_detached(
      [receiver = std::move(receiver), current_pack, shared_volume]() mutable {
        klep::run_playback_thread(std::move(receiver), current_pack, shared_volume);
      });
  klep::AudioPlayer player(std::move(sender));
  framework::spawn_detached([listener_player = player]() mutable {
    listen_key::run_keyboard_listener(std::move(listener_player));
  });
  app.manage(std::move(player));
  return {};
}

}  // namespace vorpell::shell
