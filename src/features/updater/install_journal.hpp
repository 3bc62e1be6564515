// Replacing files of an install prefix all or nothing. The prefix is the running program's own
// (bin/, share/...), shared with other programs, so it cannot be swapped as one folder: each file
// is staged beside its target and the old one kept as a backup, and a journal in the prefix says
// what is under way. A failure undoes every change; a start after a crash finishes or undoes the
// interrupted install from the journal, so the prefix ends with the whole old or the whole new
// set of files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "support/error.hpp"

namespace vorpell::features::updater {

struct NewFile {
  std::string path;  // relative to the prefix, plain components joined by "/"
  std::string data;
  bool executable = false;
};

struct NewTree {
  std::vector<std::string> folders;  // relative, as the files' paths; made when missing
  std::vector<NewFile> files;        // one entry per path
};

// Puts `from` in the place of `to` in one step. The install uses the system's rename; tests hand
// in one that fails or stops the process at a chosen call.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>;
// Makes the names in folder `path` (or, when `folder` is false, the file's data) durable. The
// install uses fsync; tests hand in one that sees the order in which the steps happen.
using SyncFn = std::function<std::error_code(const std::filesystem::path& path, bool folder)>;

// Lays `tree` over `root`: files of the tree replace the installed ones, other installed files
// stay. First finishes or undoes an install that an earlier run left unfinished. On failure the
// prefix holds the old files again (or, when even that fails, the journal that the next start
// uses to restore them).
Status install_new_tree(const std::filesystem::path& root, const NewTree& tree,
                        const RenameFn& rename = nullptr, const SyncFn& sync = nullptr);

// Run at start and before each install: completes an install whose last step had begun, undoes
// one that had not, and removes what it left behind. Nothing to do is success. A journal naming
// any path that the archive path rule refuses (a root, a drive, "..") is refused whole: nothing
// it names is touched and it stays in place.
Status finish_interrupted_install(const std::filesystem::path& root,
                                  const RenameFn& rename = nullptr, const SyncFn& sync = nullptr);

}  // namespace vorpell::features::updater
