// The "config.json" of a sound pack: which stretch of the pack's audio file sounds for each key
// press and release. Two schemas exist; the presence of "schemaVersion" chooses between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "vorpell/common/key.hpp"

namespace vorpell::soundpack {

// One stretch of the audio file, in frames at the file's own rate.
struct FrameSlice {
  std::uint64_t start_frame = 0;
  std::uint64_t frame_count = 0;

  friend bool operator==(const FrameSlice&, const FrameSlice&) = default;
};

using FrameSliceMap =
    std::unordered_map<listen_key::Key, std::vector<FrameSlice>, listen_key::KeyHash>;
// (start, duration) in milliseconds of the older schema.
using MillisecondPair = std::pair<std::uint64_t, std::uint64_t>;
using MillisecondMap = std::unordered_map<listen_key::Key, MillisecondPair, listen_key::KeyHash>;

// Schema 1: slices in milliseconds of "sound.ogg".
struct SoundFileConfig {
  MillisecondMap defines;
  MillisecondMap releases;
};

// The audio header of schema 2. Declared values are checked against the decoded file.
struct SoundAudioConfig {
  std::string file;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::uint64_t> frame_count;
};

// Schema 2: a named audio file and lists of frame slices.
struct SoundFileConfigV2 {
  std::uint32_t schema_version = 0;
  SoundAudioConfig audio;
  FrameSliceMap defines;
  FrameSliceMap releases;
};

using PackConfig = std::variant<SoundFileConfig, SoundFileConfigV2>;

inline constexpr std::string_view kUnsupportedSchemaVersion =
    "unsupported soundpack schema version";
inline constexpr std::string_view kAudioFileNotInPack =
    "audio file must be a filename inside the soundpack";

// Reads the bytes of "config.json". A schema-2 result has passed the version and file-name
// checks.
[[nodiscard]] Result<PackConfig> read_pack_config(std::string_view bytes);

// The one plain file name that `file` names when read as a Windows path ("/" and "\" both
// separate), or nothing when it names anything else: a drive or UNC prefix, a root, ".", "..",
// a name inside a folder, or nothing at all. Packs are written on Windows, so every platform
// reads the name the same way.
[[nodiscard]] std::optional<std::string> audio_file_name(std::string_view file);

}  // namespace vorpell::soundpack
