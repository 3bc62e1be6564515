// Carries an older installation's packs and settings into the current data folder, once, the
// first time the program starts without a settings file of its own. The older folder is only
// ever read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::app {

// The older installation's folder name, beside the current data folder.
inline constexpr const char* kLegacyFolderName = "xyz.tolvanet.vorpell";

// Copies the legacy "sounds" folder and settings into `data_folder` unless `settings_path`
// already exists. Gives the first error; what was copied before it stays.
[[nodiscard]] Status migrate_legacy_data(const std::filesystem::path& data_folder,
                                         const std::filesystem::path& settings_path);

// Runs the migration and reports a failure as one standard-error line; start-up goes on either way.
void migrate_legacy_data_or_report(const std::filesystem::path& data_folder,
                                   const std::filesystem::path& settings_path);

// Copies a folder tree, skipping links and junctions and every name the target already holds:
// nothing is replaced or deleted on either side. A link or junction inside the target is never
// followed, so nothing is written outside it.
[[nodiscard]] Status copy_dir_missing(const std::filesystem::path& source,
                                      const std::filesystem::path& target);

// Rewrites `path` to lie under `data_folder` when it lies inside `legacy_folder`, comparing whole
// components ("\" and "/" both separate them, repeated separators and "." are ignored, a drive
// letter matches in either case, every other component exactly). Otherwise leaves it unchanged.
void rebase_legacy_path(std::string& path, const std::filesystem::path& legacy_folder,
                        const std::filesystem::path& data_folder);

// The same on path texts, joining the remaining components with `separator`; lets either
// platform's paths be handled anywhere.
void rebase_legacy_path_text(std::string& path, std::string_view legacy_folder,
                             std::string_view data_folder, char separator);

}  // namespace vorpell::app
