// The settings file "soundpack.config.json": the volume, the installed packs and the selected one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::app {

inline constexpr const char* kSettingsFileName = "soundpack.config.json";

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

// The file's record, or the defaults when the file cannot be read or parsed. Never fails.
[[nodiscard]] SoundpackConfig load_settings_or_default(const std::filesystem::path& path);

// The exact bytes the settings file holds for `config`.
[[nodiscard]] std::string serialize_soundpack_config(const SoundpackConfig& config);

// Replaces the file at `path` in one step: the bytes go to "<name>.tmp" beside it, which is then
// renamed over it. Creates the parent folders first.
[[nodiscard]] Status save_soundpack_config(const SoundpackConfig& config,
                                           const std::filesystem::path& path);

}  // namespace vorpell::app
