/*
 * Tests the settings file from its text form to its behaviour on disk. Serializing and parsing are
 * checked first on strings, then loading, which turns whatever it cannot read into defaults and
 * flags it. Saving goes through a temporary file beside the settings and a rename, and the later
 * tests rely on that: a failed or killed save must leave a complete earlier or later state. The
 * last test proves this by killing a process that saves in a loop.
 */
#include "app/soundpack_config.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The order in the text is volume, sounds, current sound, unlike the order of the initializers
// here. An empty list stays on one line, and no newline follows the last brace.
TEST(SaveSoundpackConfig, WritesTheTwoLayoutsByteForByte) {
  const SoundpackConfig one_pack{{{"Alpha", "C:\\P\\Alpha"}}, "C:\\P\\Alpha", 1.0F};
  EXPECT_EQ(serialize_soundpack_config(one_pack),
            "{\n"
            "  \"volume\": 1.0,\n"
            "  \"sounds\": [\n"
            "    {\n"
            "      \"name\": \"Alpha\",\n"
            "      \"value\": \"C:\\\\P\\\\Alpha\"\n"
            "    }\n"
            "  ],\n"
            "  \"currentSound\": \"C:\\\\P\\\\Alpha\"\n"
            "}");

  const SoundpackConfig empty{{}, std::nullopt, 0.35F};
  EXPECT_EQ(serialize_soundpack_config(empty),
            "{\n"
            "  \"volume\": 0.35,\n"
            "  \"sounds\": [],\n"
            "  \"currentSound\": null\n"
            "}");

  const SoundpackConfig two{{{"A", "/a"}, {"Bé \"q\"\t\x01", "/b"}}, std::nullopt, 1.5F};
  EXPECT_EQ(serialize_soundpack_config(two),
            "{\n"
            "  \"volume\": 1.5,\n"
            "  \"sounds\": [\n"
            "    {\n"
            "      \"name\": \"A\",\n"
            "      \"value\": \"/a\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Bé \\\"q\\\"\\t\\u0001\",\n"
            "      \"value\": \"/b\"\n"
            "    }\n"
            "  ],\n"
            "  \"currentSound\": null\n"
            "}");
}

// One third must give 0.33333334; widened to double first, it would print as 0.3333333432674408.
// Whole numbers keep ".0", and infinity and NaN become null because JSON has no numbers for them.
TEST(SaveSoundpackConfig, VolumeIsTheShortestTextThatReadsBackToTheSameFloat) {
  const struct {
    float volume;
    const char* text;
  } cases[] = {
      {0.0F, "0.0"},
      {2.0F, "2.0"},
      {0.1F, "0.1"},
      {1.0F / 3.0F, "0.33333334"},
      {16777216.0F, "16777216.0"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    const std::string text = serialize_soundpack_config({{}, std::nullopt, c.volume});
    // The key before and the comma after the number are part of the search, so a longer number
    // that merely contains the text does not match.
    EXPECT_NE(text.find(std::string("\"volume\": ") + c.text + ",\n"), std::string::npos) << text;
    // A null volume is refused by the parser, so only finite values make the round trip.
    if (std::isfinite(c.volume)) {
      const auto back = parse_soundpack_config(text);
      ASSERT_TRUE(back.ok()) << back.error().chain();
      EXPECT_EQ(back->volume, c.volume);
    }
  }
}

TEST(ParseSoundpackConfig, ReadsBothFormsAndConvertsNumbersToTheNearestFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    SoundpackConfig expected;
  } cases[] = {
      {R"({"currentSound": "/p/b", "sounds": [{"value": "/p/a", "name": "A", "x": [1, {"y": []}]},
           ["B", "/p/b"]], "other": {"volume": null, "deep": [[[{}]]]}, "volume": 0.5})",
       {{{"A", "/p/a"}, {"B", "/p/b"}}, "/p/b", 0.5F}},
      {R"({"currentSound": null})", {{}, std::nullopt, 1.0F}},
      {" \t\r\n{}\n ", {}},
      {"[0.5]", {{}, std::nullopt, 0.5F}},
      {"[]", {}},
      {R"([1, [["n", "v"]], "v"])", {{{"n", "v"}}, "v", 1.0F}},
      {R"({"volume": 2})", {{}, std::nullopt, 2.0F}},
      {R"({"volume": -3})", {{}, std::nullopt, -3.0F}},
      {R"({"volume": 25E-2})", {{}, std::nullopt, 0.25F}},
      {R"({"volume": 16777217})", {{}, std::nullopt, 16777216.0F}},
      {R"({"volume": 18446744073709551616})", {{}, std::nullopt, 18446744073709551616.0F}},
      {R"({"volume": 3.4028235e38})", {{}, std::nullopt, std::numeric_limits<float>::max()}},
      {R"({"volume": 1e39})", {{}, std::nullopt, inf}},
      {R"({"volume": -1e300})", {{}, std::nullopt, -inf}},
      {R"({"volume": 1e-50})", {{}, std::nullopt, 0.0F}},
      {R"({"vol\u0075me": 0.75, "Volume": "loud"})", {{}, std::nullopt, 0.75F}},
  };
  // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even 16777216. Values
  // beyond the float range, such as 1e39, become infinity, and 1e-50 becomes zero; neither is an
  // error.
  for (const auto& c : cases) {
    const auto config = parse_soundpack_config(c.text);
    ASSERT_TRUE(config.ok()) << c.text << ": " << config.error().chain();
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

// The column counts from 1 and names the last character read. For "null" that is 4. The end of a
// number shows only at the character after it, so the 3 in "[1, [3]]" stands in column 6 but is
// reported at 7.
TEST(ParseSoundpackConfig, NamesTheExpectedRecordWithLineAndColumn) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"null", "invalid type: null, expected struct SoundpackConfig at line 1 column 4"},
      {"[1, [3]]", "invalid type: integer `3`, expected struct SoundOption at line 1 column 7"},
      {"[1, [[\"a\"]]]",
       "invalid length 1, expected struct SoundOption with 2 elements at line 1 column 10"},
      {"{\n  \"volume\": 1,\n  \"volume\": 2\n}", "duplicate field `volume` at line 3 column 10"},
      {R"({"sounds": [{"name": "a"}]})", "missing field `value` at line 1 column 25"},
      {R"({"volume": "1"})", "invalid type: string \"1\", expected f32 at line 1 column 14"},
      {R"({"sounds": null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"currentSound": 1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 21"},
      {"[1, [], null, 4]",
       "invalid length 4, expected fewer elements in array at line 1 column 16"},
  };
  for (const auto& c : cases) {
    const auto config = parse_soundpack_config(c.text);
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_EQ(config.error().chain(), c.message) << c.text;
  }
}

// One bad member discards the whole file: a valid volume of 0.5 beside it must not survive. The
// list includes a byte order mark, broken UTF-8, repeated keys and text after the end. 1e400 is
// refused here, unlike the 1e39 above, since it exceeds even a double.
TEST(LoadSettingsOrDefault, EveryUnreadableFileGivesTheDefaults) {
  const TempDir dir;
  const SoundpackConfig defaults{{}, std::nullopt, 1.0F};
  const char* contents[] = {
      "",
      "null",
      "\xEF\xBB\xBF{\"volume\": 0.5}",
      "{\"volume\": 0.5, \"sounds\": [[\"a\", \"\xC3\"]]}",
      "{\"volume\": null}",
      "{\"sounds\": null}",
      "{\"volume\": 0.5, \"volume\": 0.5}",
      "{\"volume\": 0.5} x",
      "{\"volume\": 0.5}{}",
      "[0.5, [], null, null]",
      "{\"sounds\": [{\"name\": \"a\"}]}",
      "{\"sounds\": [[\"a\"]]}",
      "{\"sounds\": [[\"a\", \"b\", \"c\"]]}",
      "{\"sounds\": [{\"name\": \"a\", \"value\": \"b\", \"name\": \"c\"}]}",
      "{\"volume\": 1e400}",
      "{\"volume\": 0.5, \"currentSound\": true}",
      "\"text\"",
      "{\"volume\": 0.5",
  };
  for (const char* content : contents) {
    const auto path = dir.path() / "soundpack.config.json";
    write_file(path, content);
    EXPECT_EQ(load_settings_or_default(path), defaults) << content;
    // The flag tells a damaged file from a missing one; both give the same defaults, but a missing
    // file is not unreadable.
    EXPECT_TRUE(load_settings(path).unreadable) << content;
  }
  EXPECT_EQ(load_settings_or_default(dir.path() / "missing.json"), defaults);
  EXPECT_FALSE(load_settings(dir.path() / "missing.json").unreadable);
  EXPECT_EQ(load_settings_or_default(dir.path()), defaults);  // a folder, not a file
  EXPECT_TRUE(load_settings(dir.path()).unreadable);
}

TEST(LoadSettingsOrDefault, AFileOverTheSizeCapIsUnreadable) {
  const TempDir dir;
  const auto path = dir.path() / "soundpack.config.json";
  // A valid file of exactly `size` bytes: the volume, then a skipped member padded out.
  const auto file_of = [](std::uint64_t size) {
    // Head and tail make valid settings around the padding, so size alone can cause a refusal.
    // `size` must be at least the length of both together, or the subtraction wraps around.
    const std::string head = "{\"volume\": 0.5, \"padding\": \"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  // The cap is inclusive: exactly this many bytes still load, and one more gives the defaults
  // instead of the 0.5 in the text.
  write_file(path, file_of(kSettingsFileMaxBytes));
  const LoadedSettings at_cap = load_settings(path);
  EXPECT_FALSE(at_cap.unreadable);
  EXPECT_EQ(at_cap.config.volume, 0.5F);

  write_file(path, file_of(kSettingsFileMaxBytes + 1));
  const LoadedSettings over_cap = load_settings(path);
  EXPECT_TRUE(over_cap.unreadable);
  EXPECT_EQ(over_cap.config, (SoundpackConfig{{}, std::nullopt, 1.0F}));
}

TEST(SaveSoundpackConfig, CreatesMissingFoldersAndReplacesTheFile) {
  const TempDir dir;
  const auto path = dir.path() / "a" / "b" / "soundpack.config.json";
  const SoundpackConfig first{{{"Alpha", "/s/Alpha"}}, "/s/Alpha", 0.5F};
  ASSERT_TRUE(save_soundpack_config(first, path).ok());
  EXPECT_EQ(load_settings_or_default(path), first);

  const SoundpackConfig second{{}, std::nullopt, 1.25F};
  ASSERT_TRUE(save_soundpack_config(second, path).ok());
  EXPECT_EQ(read_file(path), serialize_soundpack_config(second));
  // After a successful save the temporary file has been renamed into place and must not remain.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "soundpack.config.json.tmp"));
}

// Whatever stands at the settings path, the save leaves a regular file there; only a regular file
// lends it its permission bits. Through a link, /dev/zero's 0666 once reached the settings file
// past the umask.
TEST(SaveSoundpackConfig, TheSavedFileKeepsTheModeOfARegularFileOnlyOtherwiseTheUmasks) {
  const TempDir dir;
  const auto path = dir.path() / "soundpack.config.json";
  const auto other = dir.path() / "other.json";
  struct Case {
    std::string name;
    std::filesystem::path link_to;  // empty: a regular file with the mode 0600
    // The mode expected after the save. 0644 is what 0666 leaves under the umask 022 set below.
    mode_t mode;
  };
  const Case cases[] = {
      {"a regular file", {}, 0600},
      {"a link to /dev/zero", "/dev/zero", 0644},
      {"a link to a regular file", other, 0644},
  };
  // Its mode 0600 differs from the 0644 expected for the link to it, so a mode taken through the
  // link would show.
  write_file(other, "other");
  ::chmod(other.c_str(), 0600);
  const SoundpackConfig config{{{"A", "/a"}}, "/a", 0.5F};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link_to.empty()) {
      write_file(path, "{}");
      ::chmod(path.c_str(), 0600);
    } else {
      std::filesystem::create_symlink(c.link_to, path);
    }
    // Under a umask of its own, the one every case expects.
    const mode_t mask = ::umask(022);
    const Status result = save_soundpack_config(config, path);
    ::umask(mask);
    ASSERT_TRUE(result.ok());
    struct stat saved {};
    // lstat looks at the path itself; stat would follow a link that is still there and report its
    // target as a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &saved), 0);
    EXPECT_TRUE(S_ISREG(saved.st_mode));
    EXPECT_EQ(saved.st_mode & 07777, c.mode)
        << std::oct << std::showbase << (saved.st_mode & 07777);
    EXPECT_EQ(read_file(path), serialize_soundpack_config(config));
    // Clears the path for the next case, since create_symlink fails on a name that exists.
    std::filesystem::remove(path);
  }
  // Saving replaced the link and did not write through it.
  EXPECT_EQ(read_file(other), "other");
}

TEST(SaveSoundpackConfig, AFailedWriteOrRenameKeepsThePreviousSettings) {
  const TempDir dir;
  const auto path = dir.path() / "soundpack.config.json";
  const auto temporary = dir.path() / "soundpack.config.json.tmp";
  const std::string previous = serialize_soundpack_config({{{"A", "/a"}}, "/a", 0.5F});

  // The temporary file cannot be created: a folder has its name.
  write_file(path, previous);
  // Opening a folder for writing fails with error 21, so the save stops before it touches the
  // settings.
  std::filesystem::create_directory(temporary);
  auto saved = save_soundpack_config({}, path);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().chain(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), previous);
  std::filesystem::remove(temporary);

  // The rename cannot replace what stands at the settings path: a folder that is not empty.
  std::filesystem::remove(path);
  // Puts a file inside a folder that has the settings file's name; a rename cannot put a regular
  // file over a folder.
  write_file(path / "kept", previous);
  saved = save_soundpack_config({}, path);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().chain(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(path / "kept"), previous);
  // Here the new text was written in full before the rename failed, and the temporary file stays
  // behind with it.
  EXPECT_EQ(read_file(temporary), serialize_soundpack_config({}));
}

}  // namespace
}  // namespace vorpell::app

namespace vorpell::app {
namespace {

// Saved state number `n`: its first entry names the number, and the texts grow and shrink from
// one state to the next, up to well over one write's worth, so that a kill can land inside one.
SoundpackConfig saved_state(int n) {
  // The same number always gives the same state, so the test can rebuild what it should find from
  // the number alone. State 5 has the entries "state" and "Pack 0" with "/s/35", a current sound
  // of 39,595 letters and the volume 0.05.
  SoundpackConfig config;
  config.sounds.push_back({"state", std::to_string(n)});
  for (int i = 0; i < n % 4; ++i) {
    config.sounds.push_back({"Pack " + std::to_string(i), "/s/" + std::to_string(n * 7 + i)});
  }
  // Every third state has no current sound. The product must fit in an int, which with 32 bits
  // holds for `n` up to 271,181.
  if (n % 3 != 0) config.current_sound = std::string((n * 7919) % 300'000, 'p');
  config.volume = static_cast<float>(n % 151) / 100.0F;
  return config;
}

TEST(SaveSoundpackConfig, AKillAtAnyMomentLeavesOneOfTheSavedStates) {
  const TempDir dir;
  const auto path = dir.path() / "soundpack.config.json";
  // State 0 is saved before any child starts, so a kill ahead of the first rename still finds
  // readable settings.
  ASSERT_TRUE(save_soundpack_config(saved_state(0), path).ok());
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  int last_seen = 0;
  for (int kill = 0; kill < 200; ++kill) {
    // Each child continues after the last state seen, so a number found later shows how far saving
    // had come. A temporary file left by the previous kill must not hinder its saves.
    const int first = last_seen + 1;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves one state after the other until it is killed.
      for (int n = first;; ++n) {
        // _exit ends the child without running the test framework's cleanup or flushing buffers
        // inherited from the parent. Status 3 then shows up in the signal check below.
        if (!save_soundpack_config(saved_state(n), path).ok()) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child has been waited for, it can no longer change the file that is read next.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Killed by us, not ended by a failed save or a crash.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    const std::string text = read_file(path);
    const Result<SoundpackConfig> read = parse_soundpack_config(text);
    ASSERT_TRUE(read.ok()) << "after kill " << kill << ": " << read.error().chain();
    ASSERT_FALSE(read->sounds.empty()) << text.substr(0, 200);
    // The first entry carries the state's number, and the whole configuration is then compared
    // with that state, so a mixture of two states would fail.
    const int n = std::stoi(read->sounds.front().value);
    ASSERT_EQ(*read, saved_state(n)) << "after kill " << kill;
    // With 12 seen last, the child starts at 13. Finding 12 means it was killed before its first
    // rename, 13 or more that saves arrived, and 11 that an older state came back.
    ASSERT_TRUE(n == last_seen || n >= first) << n << " after " << last_seen;
    last_seen = n;
  }
}

}  // namespace
}  // namespace vorpell::app
