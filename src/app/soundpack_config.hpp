// The settings file "soundpack.config.json": the volume, the installed packs and the selected one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::app {

inline constexpr const char* kSettingsFileName = "soundpack.config.json";

// A settings file longer than this is not read and counts as unreadable: a real one is a few
// kilobytes, even with thousands of packs.
inline constexpr std::uint64_t kSettingsFileMaxBytes = 4 * 1024 * 1024;

// One installed pack: the name the page shows and the folder path it passes back on selection.
struct SoundOption {
  std::string name;
  std::string value;

  friend bool operator==(const SoundOption&, const SoundOption&) = default;
};

struct SoundpackConfig {
  std::vector<SoundOption> sounds;
  std::optional<std::string> current_sound;
  float volume = 1.0F;

  friend bool operator==(const SoundpackConfig&, const SoundpackConfig&) = default;
};

// Reads the record from JSON text: an object with "volume", "sounds" and "currentSound", or an
// array of the same three by position. The error text is the reader's message with its line and
// column.
[[nodiscard]] Result<SoundpackConfig> parse_soundpack_config(std::string_view text);

struct LoadedSettings {
  SoundpackConfig config;
  // Something stands at the path but could not be read or parsed (or is over the size cap): the
  // defaults stand in for it, and it deserves a backup before a save replaces it.
  bool unreadable = false;
};

// The file's record, or the defaults when there is no file or it cannot be read or parsed.
// Never fails and reports nothing.
[[nodiscard]] LoadedSettings load_settings(const std::filesystem::path& path);

// The same, without telling a missing file from an unreadable one.
[[nodiscard]] SoundpackConfig load_settings_or_default(const std::filesystem::path& path);

// "<settings file name>.bak" beside the settings file.
[[nodiscard]] std::filesystem::path settings_backup_path(const std::filesystem::path& path);

// Keeps the settings file at `path` as its backup beside it, replacing an older backup, and says
// so in one line on standard error. The settings file itself stays where it is.
[[nodiscard]] Status keep_settings_backup(const std::filesystem::path& path);

// The exact bytes the settings file holds for `config`.
[[nodiscard]] std::string serialize_soundpack_config(const SoundpackConfig& config);

// Replaces the file at `path` in one step: the bytes go to "<name>.tmp" beside it, which is then
// renamed over it. Creates the parent folders first.
[[nodiscard]] Status save_soundpack_config(const SoundpackConfig& config,
                                           const std::filesystem::path& path);

}  // namespace vorpell::app
