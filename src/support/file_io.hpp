// Whole files: read in one go, and rewritten through a temporary sibling that is renamed over
// the target, so that a crash or a failed write never leaves half a file in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error.hpp"

namespace vorpell {

// Reads the whole file. Fails with the system's error ("No such file or directory (os error 2)"),
// or, when `max_bytes` is given and the file holds more than that, after reading at most one byte
// past the cap, with `too_large` ("the file is larger than {max_bytes} bytes" when that is
// empty). Only a regular file is read (links followed): a folder fails with the system's error, a
// FIFO or a device at once with "{name} is not a regular file", never waited on.
[[nodiscard]] Result<std::string> read_whole_file(
    const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes = std::nullopt,
    std::string too_large = {});

// Which step of replace_file_contents failed, with the system's code: GetLastError() in the
// system category on Windows, errno in the generic one elsewhere; os_error(code) is its text.
struct ReplaceFailure {
  enum class Step {
    kWrite,   // creating, writing, syncing or closing the temporary file
    kRename,  // putting the temporary file in the target's place
  };
  Step step;
  std::error_code code;
};

// What becomes of the temporary file when the replace fails after creating it.
enum class TemporaryOnFailure { kRemove, kKeep };

// Writes `bytes` to `temporary` (made afresh; it must be on the target's file system,
// best beside it), syncs it to the disk, then renames it over `target` in one step and syncs
// the folder (on Windows the rename is written through), so that after a crash or a power loss
// the target holds either its old bytes or the new ones. A target that is a regular file keeps
// its permission bits; in place of anything else (nothing, a link, a device) comes a new file
// with the bits the umask leaves. On failure the target is as it was, and the answer names the
// failed step; nothing (no value) means success.
[[nodiscard]] std::optional<ReplaceFailure> replace_file_contents(
    const std::filesystem::path& target, std::string_view bytes,
    const std::filesystem::path& temporary, TemporaryOnFailure on_failure);

}  // namespace vorpell
