// Unpacking a downloaded pack archive. Every entry is judged before anything is written: only
// regular files and folders, only relative paths that stay inside the staging folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

struct archive;
struct archive_entry;

namespace vorpell::commands::fetch {

inline constexpr std::size_t MAX_SOUND_ARCHIVE_BYTES = 10 * 1024 * 1024;

// The components of an entry path by the rule that every archive follows
// (judge_archive_entry_path), or the pack's own text for an unsafe or an empty path.
Result<std::vector<std::string>> safe_entry_components(std::string_view path);

// Reads the tar archive in `bytes` and calls `on_entry` with each accepted entry's components,
// whether it is a folder, and its contents, in archive order. Only regular files and folders
// are accepted: links, devices, sparse files and any entry whose raw header blocks cannot be
// followed within `bytes` are refused. Stops at the first refused entry or callback error.
struct CheckedEntry {
  std::vector<std::string> components;
  bool is_folder = false;
};
Status for_each_checked_entry(std::string_view bytes,
                              const std::function<Status(const CheckedEntry&, struct archive*,
                                                         struct archive_entry*)>& on_entry);

// Unpacks `bytes` under `staging`, which must exist. The files written hold no more bytes in all
// than `bytes` does.
Status extract_pack_archive(std::string_view bytes, const std::filesystem::path& staging);

}  // namespace vorpell::commands::fetch
