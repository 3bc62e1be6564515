// The two failures that many commands share, with the texts the page shows for them.
#pragma once

#include <filesystem>

#include "app/soundpack_state.hpp"
#include "support/error.hpp"

namespace vorpell::commands {

// Takes the pack state's lock. A lock that cannot be taken becomes "error when get soundpack",
// and the command then changes nothing.
[[nodiscard]] Result<app::SoundpackState::Guard> soundpack_context(app::SoundpackState& state);

// Passes the per-user data folder through; a failure to resolve it becomes "error when resolving
// app data dir" with the resolver's error as its cause.
[[nodiscard]] Result<std::filesystem::path> app_data_dir_context(
    Result<std::filesystem::path> resolved);

}  // namespace vorpell::commands
