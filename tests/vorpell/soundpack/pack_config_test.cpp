/*
 * Feeds JSON texts to read_pack_config and compares either the exact refusal or the parsed result.
 * A text without "schemaVersion" ends up as a SoundFileConfig with millisecond pairs, while
 * version 2 gives a SoundFileConfigV2 with frame slices; std::get then throws if the wrong one was
 * chosen. The refusal tests fix the wording and which of several faults is named, so a change in
 * the order of checks shows up here. The last test calls audio_file_name directly, without any
 * JSON. The tests share no state beyond constant helpers and touch no files.
 */
#include "vorpell/soundpack/pack_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorpell::soundpack {
namespace {

using listen_key::Key;
using listen_key::KeyVariant;

// Valid JSON of exactly this depth: 2 gives "[[]]". Opening brackets come first, so the column of
// the n-th bracket is n, which the depth test relies on.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// One row of the table below: a text and the whole outer message it must produce.
struct Refusal {
  std::string json;
  std::string message;
};

// Each text fails with exactly this message; where a file has several faults, the one named is
// the first in byte order of the member names.
TEST(ReadPackConfig, RefusesWithTheMessageOfTheFirstFault) {
  // Both fragments end in a comma and a space, so a row can put them after "{" but must add at
  // least one more member behind them.
  const std::string v2 = R"("schemaVersion": 2, )";
  const std::string audio = R"("audio": {"file": "sound.ogg"}, )";
  // Numeric rows sit just past the limits: 18446744073709551616 is 2^64 and so is read as a
  // floating point number, 4294967296 is 2^32 and 65536 is 2^16. With "defines": 5 and "audio":
  // true both wrong, the message is about "audio", because it sorts first.
  const Refusal cases[] = {
      {"5", "invalid type: integer `5`, expected struct SoundFileConfig"},
      {R"("defines")", R"(invalid type: string "defines", expected struct SoundFileConfig)"},
      {"[]", "invalid length 0, expected struct SoundFileConfig with 2 elements"},
      {"[{}, {}, {}]", "invalid length 3, expected fewer elements in array"},
      {"{}", "missing field `defines`"},
      {R"({"releases": {}, "audio": {"file": "x.ogg"}})", "missing field `defines`"},
      {R"({"defines": {"KeyA": [1]}})", "invalid length 1, expected a tuple of size 2"},
      {R"({"defines": {"KeyA": [1, 2, 3]}})", "invalid length 3, expected fewer elements in array"},
      {R"({"defines": {"KeyA": [1e3, 2]}})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"defines": {"KeyA": [-1, 2]}})", "invalid value: integer `-1`, expected u64"},
      {R"({"defines": {"KeyA": [18446744073709551616, 2]}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"defines": {"KeyB": "x", "KeyA": 5}})",
       "invalid type: integer `5`, expected a tuple of size 2"},
      {R"({"defines": [], "releases": {}})", "invalid type: sequence, expected a map"},
      {R"({"defines": {"KeyA": [1e400, 2]}})", "number out of range"},
      {R"({"defines": {"Unknown": [0, 1]}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"schemaVersion": null})", "invalid type: null, expected u32"},
      {"{" + v2 + R"("defines": 5, "audio": true})",
       "invalid type: boolean `true`, expected struct SoundAudioConfig"},
      {R"({"schemaVersion": "2", "audio": {"file": "a.ogg"}, "defines": {}})",
       R"(invalid type: string "2", expected u32)"},
      {R"({"schemaVersion": 2.0, "audio": {"file": "a.ogg"}, "defines": {}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"schemaVersion": 1, "audio": {"file": "a.ogg"}, "defines": {}})",
       "unsupported soundpack schema version"},
      {R"({"schemaVersion": 4294967296, "audio": {"file": "a.ogg"}, "defines": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion": 3, "defines": {}})", "missing field `audio`"},
      {"{" + v2 + audio + "\"releases\": {}}", "missing field `defines`"},
      {"{" + v2 + R"("audio": {"sampleRate": 1}, "defines": {}})", "missing field `file`"},
      {"{" + v2 + R"("audio": ["a.ogg", null, null], "defines": {}})",
       "invalid length 3, expected struct SoundAudioConfig with 4 elements"},
      {"{" + v2 + R"("audio": ["a.ogg", null, null, null, null], "defines": {}})",
       "invalid length 5, expected fewer elements in array"},
      {"{" + v2 + R"("audio": {"file": "a.ogg", "channels": 65536}, "defines": {}})",
       "invalid value: integer `65536`, expected u16"},
      {"{" + v2 + R"("audio": {"file": "a.ogg", "sampleRate": -0}, "defines": {}})",
       "invalid value: integer `-0`, expected u32"},
      {"{" + v2 + audio + R"("defines": {"KeyA": 5}})",
       "invalid type: integer `5`, expected a sequence"},
      {"{" + v2 + audio + R"("defines": {"KeyA": [5]}})",
       "invalid type: integer `5`, expected struct FrameSlice"},
      {"{" + v2 + audio + R"("defines": {"KeyA": [[5]]}})",
       "invalid length 1, expected struct FrameSlice with 2 elements"},
      {"{" + v2 + audio + R"("defines": {"KeyA": [{"frameCount": 5}]}})",
       "missing field `startFrame`"},
      {"{" + v2 + audio + R"("defines": {"KeyA": [{"startFrame": 5}]}})",
       "missing field `frameCount`"},
      {"{" + v2 + audio + R"("defines": {}, "releases": null})",
       "invalid type: null, expected a map"},
      {"{" + v2 + R"("audio": {"file": "sub/sound.ogg"}, "defines": {}})",
       "audio file must be a filename inside the soundpack"},
      // The version is judged only after the rest has been read, and before the file name.
      {R"({"schemaVersion": 3, "audio": {"file": ".."}, "defines": {}})",
       "unsupported soundpack schema version"},
  };
  for (const auto& c : cases) {
    const auto result = read_pack_config(c.json);
    // An ASSERT rather than an EXPECT, since the next lines read error(), which a successful
    // result does not have. It ends the test at the first text that is accepted.
    ASSERT_FALSE(result.ok()) << c.json;
    EXPECT_EQ(result.error().outer(), c.message) << c.json;
    // The message stands alone: no lower-level error is attached as a cause.
    EXPECT_EQ(result.error().cause(), nullptr) << c.json;
  }
}

TEST(ReadPackConfig, KeyNamesAreExactAndListTheAcceptedOnes) {
  // Upper-case letters sort before lower-case ones, so "Zzz" is reached (and refused) first.
  const auto result = read_pack_config(R"({"defines": {"keya": [0, 1], "Zzz": [0, 1]}})");
  ASSERT_FALSE(result.ok());
  // rfind with position 0 can only match at the start, so this is a prefix check. The rest of the
  // list of accepted names is left open.
  EXPECT_EQ(result.error().outer().rfind("unknown variant `Zzz`, expected one of `Alt`, ", 0), 0u)
      << result.error().outer();
}

// Lines and columns count from 1, and columns count bytes. An unfinished text is reported at its
// last byte: the second row has 14 characters and fails at column 14. The 0xFF row fails at 27,
// the place of that byte inside the string.
TEST(ReadPackConfig, SyntaxErrorsNameTheirPositionAndDepthIsLimited) {
  struct Case {
    std::string json;
    std::string suffix;  // empty: the text must parse (and may fail later for other reasons)
  };
  // 127 levels parse and the 128th opening bracket is refused. An object counts as a level too:
  // after the 6 characters of {"x": and a space, the 127th bracket is level 128 and stands at
  // column 6 + 127 = 133.
  const Case cases[] = {
      {"{\"defines\": {}}\n  x", "at line 2 column 3"},
      {"{\"defines\": {}", "at line 1 column 14"},
      {"\xEF\xBB\xBF{\"defines\": {}}", "at line 1 column 1"},
      {"{\"defines\": {\"KeyA\": [0, \"\xFF\"]}}", "at line 1 column 27"},
      {nested_arrays(127), ""},
      {nested_arrays(128), "at line 1 column 128"},
      {"{\"x\": " + nested_arrays(127) + "}", "at line 1 column 133"},
  };
  for (const auto& c : cases) {
    const auto result = read_pack_config(c.json);
    ASSERT_FALSE(result.ok()) << c.json;
    const std::string& message = result.error().outer();
    if (c.suffix.empty()) {
      // 127 nested arrays are sound JSON but no config, so the refusal must come from the later
      // shape check, which gives no position.
      EXPECT_EQ(message.find(" at line "), std::string::npos) << message;
    } else {
      // Without this guard a shorter message would make the unsigned subtraction below wrap
      // around, and substr would throw instead of failing the check.
      ASSERT_GE(message.size(), c.suffix.size());
      EXPECT_EQ(message.substr(message.size() - c.suffix.size()), c.suffix) << message;
    }
  }
  // Whitespace before and after the value is accepted; only other trailing text, like the x above,
  // is an error.
  EXPECT_TRUE(read_pack_config("\n {\"defines\": {}} \t\r\n").ok());
  // Here the invalid byte is in a member name. The message may describe it but must not carry the
  // raw byte, which would make the message itself invalid UTF-8.
  const auto bad_byte = read_pack_config("{\"defines\": {\"\xFF\": 1}}");
  ASSERT_FALSE(bad_byte.ok());
  EXPECT_EQ(bad_byte.error().outer().find('\xFF'), std::string::npos);
}

TEST(ReadPackConfig, SchemaOneFormsDuplicatesAndFunctionNames) {
  // "audio" means nothing to schema 1; a repeated member keeps its last value; "Function"
  // sorts after "Fn" and so wins.
  const auto ok = read_pack_config(
      R"({"audio": {"file": 5}, "defines": {"KeyA": [1, 2]},
          "defines": {"Fn": [3, 4], "Function": [5, 6], "KeyA": [7, 8]}})");
  ASSERT_TRUE(ok.ok()) << ok.error().outer();
  // Without "schemaVersion" the text counts as schema 1, even though it has an "audio" member.
  const auto& v1 = std::get<SoundFileConfig>(*ok);
  // Three names in the last "defines" give two entries, because "Fn" and "Function" stand for the
  // same key.
  EXPECT_EQ(v1.defines.size(), 2u);
  EXPECT_EQ(v1.defines.at(Key(KeyVariant::Function)), MillisecondPair(5, 6));
  EXPECT_EQ(v1.defines.at(Key(KeyVariant::KeyA)), MillisecondPair(7, 8));
  EXPECT_TRUE(v1.releases.empty());

  // A top-level array gives the members by position, "defines" first and "releases" second. One
  // element is enough, although an empty array is refused.
  const auto array = read_pack_config(R"([{"Space": [0, 18446744073709551615]}])");
  ASSERT_TRUE(array.ok()) << array.error().outer();
  const auto& a = std::get<SoundFileConfig>(*array);
  // 2^64 - 1, the largest value a u64 holds, must come through exactly; a detour through double
  // would round it to 2^64.
  EXPECT_EQ(a.defines.at(Key(KeyVariant::Space)).second, 18446744073709551615u);
  EXPECT_TRUE(a.releases.empty());

  // An empty "defines" is no fault at this stage; the reader leaves it to the caller to want any
  // sounds.
  const auto pair = read_pack_config(R"([{}, {"Return": [10, 20]}])");
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(std::get<SoundFileConfig>(*pair).releases.at(Key(KeyVariant::Return)),
            MillisecondPair(10, 20));
}

// The array form of "audio" runs file, sample rate, channels, frame count, with null for a value
// not given. Slices may mix objects and arrays within one list.
TEST(ReadPackConfig, SchemaTwoRecordsInBothForms) {
  const auto result = read_pack_config(R"({
    "schemaVersion": 2,
    "audio": ["sound.flac", 48000, null, 96000],
    "defines": {"KeyA": [{"frameCount": 10, "startFrame": 5, "extra": true}, [1, 2]],
                "KeyB": []},
    "releases": {"KeyA": [[7, 8]]}
  })");
  ASSERT_TRUE(result.ok()) << result.error().outer();
  const auto& v2 = std::get<SoundFileConfigV2>(*result);
  EXPECT_EQ(v2.schema_version, 2u);
  EXPECT_EQ(v2.audio.file, "sound.flac");
  EXPECT_EQ(v2.audio.sample_rate, 48000u);
  EXPECT_EQ(v2.audio.channels, std::nullopt);
  EXPECT_EQ(v2.audio.frame_count, 96000u);
  // FrameSlice holds the start first. The object names its count first and still yields {5, 10},
  // and its unknown member "extra" is ignored.
  EXPECT_EQ(v2.defines.at(Key(KeyVariant::KeyA)), (std::vector<FrameSlice>{{5, 10}, {1, 2}}));
  // A key with an empty list keeps its entry; at() would throw if the reader had dropped it.
  EXPECT_TRUE(v2.defines.at(Key(KeyVariant::KeyB)).empty());
  EXPECT_EQ(v2.releases.at(Key(KeyVariant::KeyA)), (std::vector<FrameSlice>{{7, 8}}));

  // An explicit null in the object form means the same as leaving the member out.
  const auto nulls = read_pack_config(
      R"({"schemaVersion": 2, "audio": {"file": "a.wav", "channels": null, "frameCount": null,
          "sampleRate": null}, "defines": {}})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().outer();
  const auto& audio = std::get<SoundFileConfigV2>(*nulls).audio;
  // Tests whether the optionals hold a value, not what the value is: a stored 0 would fail here as
  // well.
  EXPECT_FALSE(audio.sample_rate || audio.channels || audio.frame_count);
  EXPECT_TRUE(std::get<SoundFileConfigV2>(*nulls).releases.empty());
}

TEST(AudioFileName, OnlyOnePlainWindowsPathComponentNamesTheFile) {
  // Both slash and backslash separate components. Trailing separators and a trailing "." are
  // dropped, but a leading "." is refused, as is any second component. A colon counts as a drive
  // only after a single first letter, so "so und:1.ogg" passes and "C:sound.ogg" does not.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"sound.ogg", "sound.ogg"},
      {"sound.ogg/", "sound.ogg"},
      {"sound.ogg\\\\", "sound.ogg"},
      {"sound.ogg/.", "sound.ogg"},
      {"so und:1.ogg", "so und:1.ogg"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"./sound.ogg", std::nullopt},
      {".\\sound.ogg", std::nullopt},
      {"sub/sound.ogg", std::nullopt},
      {"sub\\sound.ogg", std::nullopt},
      {"sound.ogg/..", std::nullopt},
      {"sound.ogg//x", std::nullopt},
      {"/sound.ogg", std::nullopt},
      {"\\sound.ogg", std::nullopt},
      {"C:sound.ogg", std::nullopt},
      {"c:\\sound.ogg", std::nullopt},
      {"\\\\server\\share\\sound.ogg", std::nullopt},
      {"//?/C:/sound.ogg", std::nullopt},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(audio_file_name(file), name) << file;
}

}  // namespace
}  // namespace vorpell::soundpack
