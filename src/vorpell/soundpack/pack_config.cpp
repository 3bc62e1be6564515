/*
 * Reads the JSON configuration of a sound pack into one of two records, chosen by whether the
 * document is an object with a `schemaVersion` member. Small readers for numbers, strings and key
 * names are combined into readers for slices, maps and whole records, and the first failure at any
 * depth ends the read with its error. Records are accepted as objects with named members or as
 * arrays with values in a fixed order. Unknown object members are ignored, while surplus array
 * elements are an error. Checks on the meaning of values, the version number and the audio file
 * name, come last, once the whole record has been read.
 */
#include "vorpell/soundpack/pack_config.hpp"

#include <limits>

#include "support/json/strict_json.hpp"

namespace vorpell::soundpack {
namespace {

using json::Json;
using listen_key::Key;

// The reading rules: a document nested 128 deep is refused, naming where, before it can exhaust
// anything while being read; so is a byte-order mark; a repeated member keeps its last value.
const json::Options kReadOptions = [] {
  // The limit is the deepest nesting still accepted, hence 127 for a refusal at 128.
  json::Options options;
  options.depth = {.max = 127, .error_has_position = true};
  return options;
}();
// A whole float is named as `2.0`.
constexpr json::FloatStyle kFloats = json::FloatStyle::RustDebug;

// Binds the float style, so that type errors raised here word a float the same way as those from
// json::read_unsigned, which is given kFloats as well.
Error invalid_type(const Json& value, std::string_view expected) {
  return json::invalid_type(value, expected, kFloats);
}
using json::invalid_length;
using json::missing_field;
using json::too_many_elements;

// The name handed to json::read_unsigned as the expected type. Only these three widths have a
// branch, so reading another width needs one added here first.
template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
}

// Integers only, within the range of T.
template <class T>
Result<T> read_unsigned(const Json& value) {
  // The maximum of T is the upper limit: for a 16-bit field 65535 is accepted and 65536 is an
  // error.
  VORPELL_TRY_ASSIGN(
      const std::uint64_t n,
      json::read_unsigned(value, std::numeric_limits<T>::max(), unsigned_name<T>(), kFloats));
  // Loses nothing, as n has already been held to the range of T.
  return static_cast<T>(n);
}

// A null reads as no value, which gives an object the same result as leaving the member out. In an
// array the null still has to be there to hold its place.
template <class T>
Result<std::optional<T>> read_optional_unsigned(const Json& value) {
  if (value.is_null()) return std::optional<T>();
  VORPELL_TRY_ASSIGN(T n, read_unsigned<T>(value));
  return std::optional<T>(n);
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

// Accepts just the names that stand for a key by themselves; an unrecognised name is an error
// rather than a skipped entry, so one bad name fails its whole map.
Result<Key> read_key_name(const std::string& name) {
  VORPELL_TRY_ASSIGN(Key key, listen_key::deserialize_key_from_str(name));
  // `Unknown` carries a key code, which a bare name cannot give.
  if (key.is_unknown()) return Error("invalid type: unit variant, expected newtype variant");
  return key;
}

// A key map: members in ascending byte order of their names, a later value for the same key
// ("Fn" then "Function") replacing an earlier one.
template <class V, class ReadValue>
Result<std::unordered_map<Key, V, listen_key::KeyHash>> read_key_map(const Json& value,
                                                                     ReadValue read_value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::unordered_map<Key, V, listen_key::KeyHash> map;
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    // The name is read before the value, so when both are bad the error is about the name.
    VORPELL_TRY_ASSIGN(Key key, read_key_name(name));
    VORPELL_TRY_ASSIGN(V v, read_value(member));
    // Different names can give equal keys, so a plain insert would keep the earlier value instead
    // of the later one.
    map.insert_or_assign(key, std::move(v));
  }
  return map;
}

// Takes an array of exactly two whole numbers. Elements are read in order before the surplus is
// checked: [5] fails with length 1, [1, 2, 3] with 3 elements, and ["x"] for the type of its first
// element, not for its length.
Result<MillisecondPair> read_millisecond_pair(const Json& value) {
  constexpr std::string_view expected = "a tuple of size 2";
  if (!value.is_array()) return invalid_type(value, expected);
  MillisecondPair pair;
  // Pointers in array order let one loop fill both fields; swapping them would swap the meaning of
  // every pair.
  std::uint64_t* parts[2] = {&pair.first, &pair.second};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= value.size()) return invalid_length(i, expected);
    VORPELL_TRY_ASSIGN(*parts[i], read_unsigned<std::uint64_t>(value[i]));
  }
  if (value.size() > 2) return too_many_elements(value.size());
  return pair;
}

// In array form the start comes first: [100, 50] is 50 frames from frame 100. The numbers are not
// compared with the length of the audio here.
Result<FrameSlice> read_frame_slice(const Json& value) {
  FrameSlice slice;
  if (value.is_array()) {
    std::uint64_t* parts[2] = {&slice.start_frame, &slice.frame_count};
    for (std::size_t i = 0; i < 2; ++i) {
      if (i >= value.size()) return invalid_length(i, "struct FrameSlice with 2 elements");
      VORPELL_TRY_ASSIGN(*parts[i], read_unsigned<std::uint64_t>(value[i]));
    }
    if (value.size() > 2) return too_many_elements(value.size());
    return slice;
  }
  if (!value.is_object()) return invalid_type(value, "struct FrameSlice");
  // Presence is tracked apart from the values, since 0 is a legal number for either field and
  // could not show that a member was absent.
  bool has_start = false;
  bool has_count = false;
  // Members arrive in name order, so with two bad values the one in `frameCount` is reported; with
  // both members absent, `startFrame` is named.
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (name == "frameCount") {
      VORPELL_TRY_ASSIGN(slice.frame_count, read_unsigned<std::uint64_t>(member));
      has_count = true;
    } else if (name == "startFrame") {
      VORPELL_TRY_ASSIGN(slice.start_frame, read_unsigned<std::uint64_t>(member));
      has_start = true;
    }
  }
  if (!has_start) return missing_field("startFrame");
  if (!has_count) return missing_field("frameCount");
  return slice;
}

// An empty list is accepted and leaves the key with no slices; one bad slice fails the whole list.
Result<std::vector<FrameSlice>> read_slice_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<FrameSlice> slices;
  slices.reserve(value.size());
  for (const Json& element : value) {
    VORPELL_TRY_ASSIGN(FrameSlice slice, read_frame_slice(element));
    slices.push_back(slice);
  }
  return slices;
}

Result<MillisecondMap> read_millisecond_map(const Json& value) {
  return read_key_map<MillisecondPair>(value, read_millisecond_pair);
}
Result<FrameSliceMap> read_slice_map(const Json& value) {
  return read_key_map<std::vector<FrameSlice>>(value, read_slice_list);
}

// The array form is stricter than the object form: all four elements must be present, with null
// for an unknown rate, channel count or frame count, while an object needs only `file`. So
// ["a.ogg", null, null, null] and {"file": "a.ogg"} read alike, but ["a.ogg"] fails with length 1.
Result<SoundAudioConfig> read_audio_config(const Json& value) {
  SoundAudioConfig audio;
  if (value.is_array()) {
    constexpr std::string_view expected = "struct SoundAudioConfig with 4 elements";
    for (std::size_t i = 0; i < 4; ++i) {
      if (i >= value.size()) return invalid_length(i, expected);
      const Json& element = value[i];
      // The order of the cases is the array's format: file, sample rate, channels, frame count.
      switch (i) {
        case 0: {
          VORPELL_TRY_ASSIGN(audio.file, read_string(element));
          break;
        }
        case 1: {
          VORPELL_TRY_ASSIGN(audio.sample_rate, read_optional_unsigned<std::uint32_t>(element));
          break;
        }
        case 2: {
          VORPELL_TRY_ASSIGN(audio.channels, read_optional_unsigned<std::uint16_t>(element));
          break;
        }
        default: {
          VORPELL_TRY_ASSIGN(audio.frame_count, read_optional_unsigned<std::uint64_t>(element));
          break;
        }
      }
    }
    if (value.size() > 4) return too_many_elements(value.size());
    return audio;
  }
  if (!value.is_object()) return invalid_type(value, "struct SoundAudioConfig");
  bool has_file = false;
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (name == "channels") {
      VORPELL_TRY_ASSIGN(audio.channels, read_optional_unsigned<std::uint16_t>(member));
    } else if (name == "file") {
      VORPELL_TRY_ASSIGN(audio.file, read_string(member));
      has_file = true;
    } else if (name == "frameCount") {
      VORPELL_TRY_ASSIGN(audio.frame_count, read_optional_unsigned<std::uint64_t>(member));
    } else if (name == "sampleRate") {
      VORPELL_TRY_ASSIGN(audio.sample_rate, read_optional_unsigned<std::uint32_t>(member));
    }
  }
  if (!has_file) return missing_field("file");
  return audio;
}

// `releases` may be left out in both forms, so [{}] and {"defines": {}} are complete. A null in
// its place is not the same as leaving it out: the map reader refuses it.
Result<SoundFileConfig> read_sound_file_config(const Json& value) {
  SoundFileConfig config;
  if (value.is_array()) {
    if (value.empty()) return invalid_length(0, "struct SoundFileConfig with 2 elements");
    VORPELL_TRY_ASSIGN(config.defines, read_millisecond_map(value[0]));
    if (value.size() > 1) {
      VORPELL_TRY_ASSIGN(config.releases, read_millisecond_map(value[1]));
    }
    if (value.size() > 2) return too_many_elements(value.size());
    return config;
  }
  if (!value.is_object()) return invalid_type(value, "struct SoundFileConfig");
  bool has_defines = false;
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (name == "defines") {
      VORPELL_TRY_ASSIGN(config.defines, read_millisecond_map(member));
      has_defines = true;
    } else if (name == "releases") {
      VORPELL_TRY_ASSIGN(config.releases, read_millisecond_map(member));
    }
  }
  if (!has_defines) return missing_field("defines");
  return config;
}

// The version is only stored here; read_pack_config compares it afterwards.
Result<SoundFileConfigV2> read_sound_file_config_v2(const Json& value) {
  SoundFileConfigV2 config;
  if (value.is_array()) {
    // Not reachable from a file (an array never selects this schema), but the record reads
    // both forms like every other one.
    constexpr std::string_view expected = "struct SoundFileConfigV2 with 4 elements";
    if (value.empty()) return invalid_length(0, expected);
    VORPELL_TRY_ASSIGN(config.schema_version, read_unsigned<std::uint32_t>(value[0]));
    // Each length test waits until the element before it has been read, so a bad early element is
    // reported ahead of a missing later one.
    if (value.size() < 2) return invalid_length(1, expected);
    VORPELL_TRY_ASSIGN(config.audio, read_audio_config(value[1]));
    if (value.size() < 3) return invalid_length(2, expected);
    VORPELL_TRY_ASSIGN(config.defines, read_slice_map(value[2]));
    if (value.size() > 3) {
      VORPELL_TRY_ASSIGN(config.releases, read_slice_map(value[3]));
    }
    if (value.size() > 4) return too_many_elements(value.size());
    return config;
  }
  if (!value.is_object()) return invalid_type(value, "struct SoundFileConfigV2");
  bool has_version = false;
  bool has_audio = false;
  bool has_defines = false;
  // Name order puts `schemaVersion` after the other known members. A document of another version
  // whose `audio` does not fit this record therefore fails on `audio`, not on its version.
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (name == "audio") {
      VORPELL_TRY_ASSIGN(config.audio, read_audio_config(member));
      has_audio = true;
    } else if (name == "defines") {
      VORPELL_TRY_ASSIGN(config.defines, read_slice_map(member));
      has_defines = true;
    } else if (name == "releases") {
      VORPELL_TRY_ASSIGN(config.releases, read_slice_map(member));
    } else if (name == "schemaVersion") {
      VORPELL_TRY_ASSIGN(config.schema_version, read_unsigned<std::uint32_t>(member));
      has_version = true;
    }
  }
  if (!has_version) return missing_field("schemaVersion");
  if (!has_audio) return missing_field("audio");
  if (!has_defines) return missing_field("defines");
  return config;
}

}  // namespace

// Gives the single file name that `file` consists of, or nothing if it is empty, absolute, or
// holds a folder or "..". Both slashes separate on every platform, so a pack is judged alike
// everywhere: "a.ogg/" gives "a.ogg", while "x/a.ogg" and "x\a.ogg" give nothing.
std::optional<std::string> audio_file_name(std::string_view file) {
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (file.empty() || is_separator(file.front())) return std::nullopt;  // root, UNC, verbatim
  const auto is_ascii_letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  // A drive prefix needs no separator after it: "C:a.ogg" would otherwise pass as one plain name.
  if (file.size() >= 2 && is_ascii_letter(file[0]) && file[1] == ':') return std::nullopt;
  std::optional<std::string> name;
  bool first = true;
  std::size_t begin = 0;
  // The bound is inclusive so that a trailing separator yields one last empty part. The step past
  // `end` then takes `begin` beyond the size and ends the loop.
  while (begin <= file.size()) {
    std::size_t end = begin;
    while (end < file.size() && !is_separator(file[end])) ++end;
    const std::string_view part = file.substr(begin, end - begin);
    // Empty parts come from repeated or trailing separators; "." counts only at the start.
    if (part == "." && first) return std::nullopt;
    if (!part.empty() && part != ".") {
      // A second real part means that the first was a folder, so "a/b" stops at "b"; ".." is
      // refused wherever it stands, even in "a/..".
      if (part == ".." || name.has_value()) return std::nullopt;
      name = std::string(part);
    }
    first = false;
    begin = end + 1;
  }
  return name;
}

// The entry point: parses the bytes, picks the schema and returns the matching record.
Result<PackConfig> read_pack_config(std::string_view bytes) {
  VORPELL_TRY_ASSIGN(const Json document, json::parse(bytes, kReadOptions));
  // Presence alone selects the newer schema, so a `schemaVersion` of null or 1 is an error there
  // and never falls back to the older record. Documents that are not objects go to the older
  // reader, which takes its array form or names the type it found.
  if (!document.is_object() || !document.contains("schemaVersion")) {
    VORPELL_TRY_ASSIGN(SoundFileConfig config, read_sound_file_config(document));
    return PackConfig(std::move(config));
  }
  VORPELL_TRY_ASSIGN(SoundFileConfigV2 config, read_sound_file_config_v2(document));
  if (config.schema_version != 2) return Error(std::string(kUnsupportedSchemaVersion));
  // Only tests the name; `audio.file` keeps the text as written. For "a.ogg/" the bare name has to
  // be asked of audio_file_name again.
  if (!audio_file_name(config.audio.file)) return Error(std::string(kAudioFileNotInPack));
  return PackConfig(std::move(config));
}

}  // namespace vorpell::soundpack
