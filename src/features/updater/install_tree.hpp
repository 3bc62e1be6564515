// Installing an update on Linux: the artifact is the program's own install tree as a .tar.gz,
// laid over the installed one.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::features::updater {

// Checks every entry of the gzip-compressed tar archive `archive` before anything is written
// (regular files and folders only, relative paths that stay inside `root`), then lays its files
// over `root` all or nothing (install_new_tree): on any failure, or after a crash and the next
// start, the installed files are the old ones or the new ones, never a mix.
Status install_tree_archive(std::string_view archive, const std::filesystem::path& root);

// The install prefix of the running program: the folder above the one holding its executable.
Result<std::filesystem::path> running_install_root();

}  // namespace vorpell::features::updater
