/*
 * Turns a failed lock or an unresolved data folder into an error Result, so that callers can
 * return early through VORPELL_TRY_ASSIGN instead of handling the lock's std::system_error
 * themselves.
 */
#include "commands/state_access.hpp"

#include <system_error>

namespace vorpell::commands {

Result<app::SoundpackState::Guard> soundpack_context(app::SoundpackState& state) {
  try {
    return state.lock();
  } catch (const std::system_error&) {
    return Error("error when get soundpack");
  }
}

Result<std::filesystem::path> app_data_dir_context(Result<std::filesystem::path> resolved) {
  if (!resolved.ok()) {
    return std::move(resolved).error().context("error when resolving app data dir");
  }
  return std::move(resolved).value();
}

}  // namespace vorpell::commands
