#include "shell/setup.hpp"

#include <fmt/format.h>

#include <memory>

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

Status setup_app(framework::App& app) {
  // The tray first, so the program is visible at once; then the update check alongside.
  VORPELL_TRY(build_tray(app));
  start_update_check(app);

  // The data folder, and an older installation's data when this one has no settings yet.
  VORPELL_TRY_ASSIGN(const std::filesystem::path data_folder, app::app_data_dir());
  const std::filesystem::path settings_path = data_folder / app::kSettingsFileName;
  app::migrate_legacy_data_or_report(data_folder, settings_path);

  // The stored settings, each falling back quietly to its default. A file that cannot be read
  // is kept as a backup by the first save that replaces it.
  app::LoadedSettings loaded_settings = app::load_settings(settings_path);
  app::SoundpackConfig& settings = loaded_settings.config;
  const Result<float> volume = klep::checked_volume(settings.volume);
  std::shared_ptr<const soundpack::SoundPack> pack;
  if (settings.current_sound) {
    if (Result<soundpack::SoundPack> loaded = soundpack::load_soundpack(*settings.current_sound)) {
      pack = std::make_shared<const soundpack::SoundPack>(std::move(loaded).value());
    }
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
