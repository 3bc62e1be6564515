// Downloading a pack archive and installing it into the sounds folder: staged, test-loaded,
// then swapped in with a backup so that a failure leaves the previous pack in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "commands/fetch/sources.hpp"
#include "support/error.hpp"
#include "support/url/url.hpp"

namespace vorpell::commands::fetch {

// Proves that a folder holds a pack that loads; the pack itself is not kept.
using PackTestLoad = std::function<Status(const std::string& folder)>;

// What the caller records in the installed list once the pack is in place.
struct InstalledPack {
  std::string name;              // the folder name, also the list entry's "name"
  std::filesystem::path folder;  // "<sounds folder>/<name>"
  std::string value;             // the folder's display text, the list entry's "value"
};

Result<std::string> fetch_sound_archive(const url::Url& address, const OfficialSources& sources);

// Staging folders that an earlier run of the program left behind are removed before the new one
// is made.
Result<InstalledPack> install_pack_from_url(const std::filesystem::path& sounds_folder,
                                            const std::string& address,
                                            const OfficialSources& sources,
                                            const PackTestLoad& test_load);

// The swap, on its own so that its failure paths can be shown. `rename` moves a folder.
using RenameFolder = std::function<std::error_code(const std::filesystem::path& from,
                                                   const std::filesystem::path& to)>;
std::error_code rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);
Status swap_into_place(const std::filesystem::path& candidate, const std::filesystem::path& target,
                       const std::filesystem::path& backup, const RenameFolder& rename);

// ".staging-<process id>-<nanoseconds since 1970>" inside the sounds folder.
std::filesystem::path staging_folder_path(const std::filesystem::path& sounds_folder);

}  // namespace vorpell::commands::fetch
