#include "app/legacy_migration.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "app/data_dir.hpp"
#include "app/soundpack_config.hpp"
#include "support/file_io.hpp"
#include "support/os_error.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorpell::app {
namespace fs = std::filesystem;

namespace {

// A path exists when its attributes can be read, following links.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// True for symbolic links and junctions: on Windows, reparse points whose tag marks them as a
// name surrogate (std::filesystem does not report those as links there). A missing path is no
// link and no error.
bool is_link(const fs::path& path, std::error_code& ec) {
#ifdef _WIN32
  WIN32_FIND_DATAW data;
  HANDLE found = FindFirstFileW(path.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      ec = std::error_code(static_cast<int>(error), std::system_category());
    }
    return false;
  }
  FindClose(found);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // Wine shows a POSIX symbolic link to a folder as a reparse point but reports no tag for it;
  // Windows itself never reports the reserved tag 0.
  return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
#else
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) ec.clear();
  return status.type() == fs::file_type::symlink;
#endif
}

struct PathParts {
  std::optional<char> drive;  // lower case
  bool rooted = false;
  std::vector<std::string_view> components;
};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

PathParts split_path(std::string_view text) {
  PathParts parts;
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    parts.drive = static_cast<char>(text[0] | 0x20);
    text.remove_prefix(2);
  }
  parts.rooted = !text.empty() && is_separator(text.front());
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view component = text.substr(0, end);
    if (!component.empty() && component != ".") parts.components.push_back(component);
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return parts;
}

Status copy_entries(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return os_error(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return os_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return os_error(ec);
    const fs::directory_entry& entry = *it;
    const bool link = is_link(entry.path(), ec);
    if (ec) return os_error(ec);
    if (link) continue;
    const bool folder = entry.is_directory(ec);
    if (ec) return os_error(ec);
    const fs::path destination = target / entry.path().filename();
    if (folder) {
      // A link standing where the folder would go leads out of the data folder: copying through
      // it would write wherever it points. It is kept as it is, like any name already taken.
      const bool linked = is_link(destination, ec);
      if (ec) return os_error(ec);
      if (linked) continue;
      VORPELL_TRY(copy_entries(entry.path(), destination));
      continue;
    }
    // Anything already standing at that name, even a dangling link, is kept as it is.
    const fs::file_status there = fs::symlink_status(destination, ec);
    if (ec && there.type() != fs::file_type::not_found) return os_error(ec);
    if (there.type() != fs::file_type::not_found) continue;
    fs::copy_file(entry.path(), destination, fs::copy_options::none, ec);
    if (ec) return os_error(ec);
  }
  if (ec) return os_error(ec);
  return {};
}

}  // namespace

Status copy_dir_missing(const fs::path& source, const fs::path& target) {
  return copy_entries(source, target);
}

void rebase_legacy_path_text(std::string& path, std::string_view legacy_folder,
                             std::string_view data_folder, char separator) {
  const PathParts stored = split_path(path);
  const PathParts legacy = split_path(legacy_folder);
  if (stored.drive != legacy.drive || stored.rooted != legacy.rooted ||
      stored.components.size() < legacy.components.size()) {
    return;
  }
  for (std::size_t i = 0; i < legacy.components.size(); ++i) {
    if (stored.components[i] != legacy.components[i]) return;
  }
  std::string rebased(data_folder);
  for (std::size_t i = legacy.components.size(); i < stored.components.size(); ++i) {
    if (!rebased.empty() && !is_separator(rebased.back())) rebased += separator;
    rebased += stored.components[i];
  }
  path = std::move(rebased);
}

void rebase_legacy_path(std::string& path, const fs::path& legacy_folder,
                        const fs::path& data_folder) {
  const auto text = [](const fs::path& p) {
    const auto utf8 = p.u8string();
    return std::string(utf8.begin(), utf8.end());
  };
  rebase_legacy_path_text(path, text(legacy_folder), text(data_folder),
                          static_cast<char>(fs::path::preferred_separator));
}

Status migrate_legacy_data(const fs::path& data_folder, const fs::path& settings_path) {
  if (path_exists(settings_path)) return {};
  VORPELL_TRY_ASSIGN(const fs::path roaming, data_dir());
  const fs::path legacy = roaming / kLegacyFolderName;
  const fs::path legacy_settings = legacy / kSettingsFileName;
  if (!path_exists(legacy_settings)) return {};

  if (const fs::path sounds = legacy / "sounds"; path_exists(sounds)) {
    VORPELL_TRY(copy_dir_missing(sounds, data_folder / "sounds"));
  }
  VORPELL_TRY_ASSIGN(const std::string text,
                     read_whole_file(legacy_settings, kSettingsFileMaxBytes));
  VORPELL_TRY_ASSIGN(SoundpackConfig config, parse_soundpack_config(text));
  for (SoundOption& option : config.sounds) rebase_legacy_path(option.value, legacy, data_folder);
  if (config.current_sound) rebase_legacy_path(*config.current_sound, legacy, data_folder);
  return save_soundpack_config(config, settings_path);
}

void migrate_legacy_data_or_report(const fs::path& data_folder, const fs::path& settings_path) {
  const Status migrated = migrate_legacy_data(data_folder, settings_path);
  if (!migrated.ok()) {
    fmt::print(stderr, "failed to migrate legacy Vorpell data: {}\n", migrated.error().chain());
  }
}

}  // namespace vorpell::app
