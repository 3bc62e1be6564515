// The two commands that change which packs the program has: selecting an installed (or any)
// pack folder, and downloading and installing a pack. Both wait on the disk or the network, so they
// run on the run time's blocking pool, never on a worker; neither holds the pack state's lock
// while it loads, downloads or unpacks.
#pragma once

#include <filesystem>
#include <string>

#include "app/soundpack_state.hpp"
#include "commands/fetch/sources.hpp"
#include "support/error.hpp"

namespace vorpell::commands {

// Loads the folder (on the calling thread, a blocking-pool thread), then, under the lock, makes it
// the playing and the current pack and saves the settings. A failed save leaves the new pack
// current.
[[nodiscard]] Status select_sound(std::string sound, app::SoundpackState& state);

// Installs the archive at `address` into "<data folder>/sounds", proving it with a real load,
// and records it in the installed list (and the settings) unless a pack of that name is listed.
[[nodiscard]] Status download_sound(
    const std::string& address, const Result<std::filesystem::path>& data_folder,
    app::SoundpackState& state, const fetch::OfficialSources& sources = fetch::OfficialSources{});

}  // namespace vorpell::commands
