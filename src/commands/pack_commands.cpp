/*
 * Both commands do their slow work first and take the pack state's guard only for the short change
 * at the end. A failed load, download or unpack therefore returns before the state is touched. The
 * change and the settings save happen under the same guard, and the save's result becomes the
 * command's result.
 */
#include "commands/pack_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "commands/fetch/pack_install.hpp"
#include "commands/state_access.hpp"
#include "vorpell/soundpack/pack_loader.hpp"

namespace vorpell::commands {

Status select_sound(std::string sound, app::SoundpackState& state) {
  // Declared outside the try block so that the result outlives it; the assignment replaces the
  // starting error.
  Result<std::shared_ptr<const soundpack::SoundPack>> loaded =
      Error("soundpack loading task failed");
  try {
    loaded = soundpack::pack_load_blocking_task(std::move(sound));
  } catch (const std::exception& failure) {
    return Error(fmt::format("soundpack loading task failed: {}", failure.what()));
  }
  if (!loaded.ok()) return std::move(loaded).error();

  VORPELL_TRY_ASSIGN(app::SoundpackState::Guard guard, soundpack_context(state));
  guard.set_current_pack(std::move(loaded).value());
  return app::save_settings_from_state(guard);
}

Status download_sound(const std::string& address, const Result<std::filesystem::path>& data_folder,
                      app::SoundpackState& state, const fetch::OfficialSources& sources) {
  VORPELL_TRY_ASSIGN(const std::filesystem::path folder, app_data_dir_context(data_folder));
  // The loaded pack is dropped at once, as only the success of the load counts here.
  const auto test_load = [](const std::string& candidate) -> Status {
    VORPELL_TRY(soundpack::load_soundpack(candidate));
    return {};
  };
  VORPELL_TRY_ASSIGN(const fetch::InstalledPack installed,
                     fetch::install_pack_from_url(folder / "sounds", address, sources, test_load));

  VORPELL_TRY_ASSIGN(app::SoundpackState::Guard guard, soundpack_context(state));
  auto& sounds = guard.sounds();
  const bool listed = std::any_of(sounds.begin(), sounds.end(), [&](const app::SoundOption& o) {
    return o.name == installed.name;
  });
  // Names alone are compared, so an entry already listed keeps its value and nothing is saved.
  if (listed) return {};
  sounds.push_back(app::SoundOption{installed.name, installed.value});
  return app::save_settings_from_state(guard);
}

}  // namespace vorpell::commands
