// Installing an update on Linux: the artifact is the program's own install tree as a .tar.gz,
// laid over the installed one.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::features::updater {

// Checks every entry of the gzip-compressed tar archive `archive` before anything is written
// (regular files and folders only, relative paths that stay inside `root`), then writes each
// file to a temporary sibling of its target and renames it over the target once all of them are
// written. A failure before the renames leaves the installed files as they were.
Status install_tree_archive(std::string_view archive, const std::filesystem::path& root);

// The install prefix of the running program: the folder above the one holding its executable.
Result<std::filesystem::path> running_install_root();

}  // namespace vorpell::features::updater
