/*
 * Routes a call from the bridge to the command with its name and sends the result back through the
 * call's responder. invoke_handler searches the kCommands table; commands that wait on network or
 * disk go through spawn_task and answer later, while the others run and answer before it returns.
 * The command functions are thin: they read arguments, fetch managed state from the App and pass
 * both to the code that does the work. The sound commands share one SoundpackState, which they
 * reach through a guard. Errors travel as Result or Status values up to the responder.
 */
#include "commands/invoke_handler.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include "app/soundpack_state.hpp"
#include "commands/catalog_preview.hpp"
#include "commands/fetch/address_rules.hpp"
#include "commands/fetch/preview_cache.hpp"
#include "commands/pack_commands.hpp"
#include "commands/preview_typing.hpp"
#include "commands/state_access.hpp"
#include "commands/volume_json.hpp"
#include "framework/autostart.hpp"
#include "framework/opener.hpp"
#include "framework/runtime.hpp"
#include "vorpell/common/play_channel.hpp"
#include "vorpell/klep/playback_state.hpp"

namespace vorpell::commands {

namespace {

using framework::App;
using framework::arg;
using framework::Invoke;
using Json = nlohmann::json;

// Managed state the call needs, by the key the command declares it under. Missing state is the
// bridge's refusal, like a missing argument.
template <class T>
Result<T*> state(const App& app, const Invoke& call, std::string_view key) {
  // On success the pointer is not null, so callers use it unchecked. `key` serves only the error
  // text; the lookup goes by the type T.
  T* found = app.try_state<T>();
  if (found == nullptr) {
    return Error(fmt::format("state `{}` is not managed for command `{}`", key, call.name));
  }
  return found;
}

Result<std::shared_ptr<app::SoundpackState>> soundpack_state(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(auto* shared,
                     state<std::shared_ptr<app::SoundpackState>>(app, call, "soundpack"));
  // Returns a copy of the shared pointer, so the caller shares ownership of the state for as long
  // as it works with it.
  return *shared;
}

Result<std::shared_ptr<fetch::PreviewCache>> preview_cache(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(auto* shared, state<std::shared_ptr<fetch::PreviewCache>>(app, call, "cache"));
  return *shared;
}

// ---- tasks ----

Status download_sound_task(const App& app, const Invoke& call) {
  // Arguments are read before state, here and in the other commands that take both, so a call
  // lacking both reports the argument.
  VORPELL_TRY_ASSIGN(const std::string url, arg<std::string>(call, "url"));
  VORPELL_TRY_ASSIGN(const auto shared, soundpack_state(app, call));
  return download_sound(url, app.app_data_dir(), *shared);
}

Status select_sound_task(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(std::string sound, arg<std::string>(call, "sound"));
  VORPELL_TRY_ASSIGN(const auto shared, soundpack_state(app, call));
  return select_sound(std::move(sound), *shared);
}

Status preview_catalog_pack_task(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const std::string id, arg<std::string>(call, "id"));
  VORPELL_TRY_ASSIGN(const klep::AudioPlayer* player,
                     state<klep::AudioPlayer>(app, call, "player"));
  VORPELL_TRY_ASSIGN(const auto cache, preview_cache(app, call));
  return preview_catalog_pack(id, *player, *cache);
}

using Task = Status (*)(const App&, const Invoke&);

// Starts the task with the whole call and lets it go; it answers when it ends. Every task waits
// on the network or the disk (a server may send its head and then nothing, for ever), so it runs
// on the blocking pool: a stalled task holds one thread of its own, and the workers, like every
// other command, stay free.
void spawn_task(const App& app, Invoke& call, Task task) {
  // The closure owns its own App and the moved call, because it may run after the caller has
  // returned. The caller must not use `call` after this, and the answer is sent from inside the
  // closure.
  framework::Runtime::global().spawn_blocking(
      [app, call = std::move(call), task] { call.responder.answer(task(app, call)); });
}

// ---- inline commands ----

Status preview_pack_sound(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const klep::AudioPlayer* player,
                     state<klep::AudioPlayer>(app, call, "player"));
  start_key_preview(*player);
  return {};
}

Status stop_preview(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const klep::AudioPlayer* player,
                     state<klep::AudioPlayer>(app, call, "player"));
  // Only raises the shared counter, for example from 4 to 5, and returns without waiting for
  // playback.
  player->preview_generation->fetch_add(1);
  return {};
}

Result<Json> get_sounds(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const auto shared, soundpack_state(app, call));
  std::vector<app::SoundOption> sounds;
  {
    // The guard lives only in this block: the options are copied out under it, and the JSON is
    // built after it has ended.
    VORPELL_TRY_ASSIGN(const app::SoundpackState::Guard guard, soundpack_context(*shared));
    sounds = guard.sounds();
  }
  Json list = Json::array();
  for (const app::SoundOption& option : sounds) {
    // Members are written in byte order of their names: "name", then "value".
    list.push_back(Json{{"name", option.name}, {"value", option.value}});
  }
  return list;
}

Result<Json> get_selected_sound(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const auto shared, soundpack_state(app, call));
  std::optional<std::string> path;
  {
    VORPELL_TRY_ASSIGN(const app::SoundpackState::Guard guard, soundpack_context(*shared));
    path = app::current_pack_path(guard);
  }
  // Having no current pack is a normal answer, null, and not an error.
  if (!path) return Json(nullptr);
  return Json(*path);
}

Result<Json> get_volume(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const auto shared, soundpack_state(app, call));
  float volume = 0.0F;
  {
    VORPELL_TRY_ASSIGN(const app::SoundpackState::Guard guard, soundpack_context(*shared));
    volume = guard.volume();
  }
  return volume_json(volume);
}

Status update_volume(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const float requested, arg<float>(call, "volume"));
  VORPELL_TRY_ASSIGN(const auto shared, soundpack_state(app, call));
  // Held to the end of the function, so that setting the volume and saving the settings happen
  // under the same guard.
  VORPELL_TRY_ASSIGN(app::SoundpackState::Guard guard, soundpack_context(*shared));
  // Checked before set_volume, so a refused value neither changes the state nor reaches the saved
  // settings.
  VORPELL_TRY_ASSIGN(const float volume, klep::checked_volume(requested));
  guard.set_volume(volume);
  return app::save_settings_from_state(guard);
}

Status open_external_url(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const std::string text, arg<std::string>(call, "url"));
  // The parsed address is what gets opened below, through href(), and not the caller's text, so
  // the opener receives the form that was validated.
  VORPELL_TRY_ASSIGN(const url::Url address,
                     fetch::validate_external_url(text, fetch::OfficialSources{}));
  VORPELL_TRY_ASSIGN(const framework::Opener* opener,
                     state<framework::Opener>(app, call, "opener"));
  Status opened = opener->open_url(address.href());
  if (!opened.ok()) return std::move(opened).error().context("failed to open external link");
  return {};
}

Status open_sounds_folder(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const std::filesystem::path data, app_data_dir_context(app.app_data_dir()));
  const std::filesystem::path sounds = data / "sounds";
  std::error_code code;
  // Makes the folder on first use, so there is something to open. One that already exists is not
  // an error.
  std::filesystem::create_directories(sounds, code);
  if (code) {
    return Error("failed to create the sounds folder", Error(code.message()));
  }
  VORPELL_TRY_ASSIGN(const framework::Opener* opener,
                     state<framework::Opener>(app, call, "opener"));
  Status opened = opener->open_path(sounds);
  if (!opened.ok()) return std::move(opened).error().context("failed to open the sounds folder");
  return {};
}

Status exit_app(const App& app, const Invoke& /*call*/) {
  // Comes before the answer, so the status below is sent only if this call returns.
  app.exit(0);
  return {};
}

Result<Json> is_auto_launch_enabled(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const framework::AutoLaunch* launch,
                     state<framework::AutoLaunch>(app, call, "autostart"));
  VORPELL_TRY_ASSIGN(const bool enabled, launch->is_enabled());
  return Json(enabled);
}

Status set_auto_launch(const App& app, const Invoke& call) {
  VORPELL_TRY_ASSIGN(const bool enabled, arg<bool>(call, "enabled"));
  VORPELL_TRY_ASSIGN(const framework::AutoLaunch* launch,
                     state<framework::AutoLaunch>(app, call, "autostart"));
  return enabled ? launch->enable() : launch->disable();
}

// One entry per command, in the order in which names are compared.
struct Command {
  std::string_view name;
  Task task = nullptr;                                           // runs on the run time
  Status (*inline_status)(const App&, const Invoke&) = nullptr;  // answers null on success
  // Called without a null check when the other two are null, so each row must set exactly one of
  // the three pointers.
  Result<Json> (*inline_value)(const App&, const Invoke&) = nullptr;
};

// Keep the count in step with the rows: too many do not compile, but too few leave entries with an
// empty name and three null pointers.
constexpr std::array<Command, 14> kCommands = {{
    {"download_sound", &download_sound_task, nullptr, nullptr},
    {"preview_pack_sound", nullptr, &preview_pack_sound, nullptr},
    {"preview_catalog_pack", &preview_catalog_pack_task, nullptr, nullptr},
    {"stop_preview", nullptr, &stop_preview, nullptr},
    {"get_sounds", nullptr, nullptr, &get_sounds},
    {"get_selected_sound", nullptr, nullptr, &get_selected_sound},
    {"select_sound", &select_sound_task, nullptr, nullptr},
    {"get_volume", nullptr, nullptr, &get_volume},
    {"update_volume", nullptr, &update_volume, nullptr},
    {"open_external_url", nullptr, &open_external_url, nullptr},
    {"open_sounds_folder", nullptr, &open_sounds_folder, nullptr},
    {"exit_app", nullptr, &exit_app, nullptr},
    {"is_auto_launch_enabled", nullptr, nullptr, &is_auto_launch_enabled},
    {"set_auto_launch", nullptr, &set_auto_launch, nullptr},
}};

}  // namespace

// Returns whether the name is known, not whether the command succeeded; a failure goes to the
// responder. For an unknown name it returns false and sends no answer, which leaves the call to
// the caller.
bool invoke_handler(const App& app, Invoke& call) {
  for (const Command& command : kCommands) {
    if (call.name != command.name) continue;
    if (command.task != nullptr) {
      // Moves `call` away, which is why the name is compared before this and the loop is left
      // right after it.
      spawn_task(app, call, command.task);
    } else if (command.inline_status != nullptr) {
      call.responder.answer(command.inline_status(app, call));
    } else {
      call.responder.answer(command.inline_value(app, call));
    }
    return true;
  }
  return false;
}

}  // namespace vorpell::commands
