// Entry path rules and the swap's failure paths, which a real file system rarely produces.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/fetch/pack_archive.hpp"
#include "commands/fetch/pack_install.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::commands::fetch {
namespace {

namespace fs = std::filesystem;
using vorpell::testing::read_file;

// Both slash and backslash separate components, empty and "." components are dropped, and ".." is
// refused even where it would stay inside the pack, as in "pack/..". A leading separator or a
// drive letter at the start refuses the path, with or without a slash after the colon, while a
// colon in a later component, as in "pack/x:y", is accepted.
TEST(EntryPaths, FollowWindowsRules) {
  const struct {
    const char* path;
    std::vector<std::string> components;  // empty: refused with `error`
    const char* error;
  } cases[] = {
      {"pack/config.json", {"pack", "config.json"}, nullptr},
      {"pack\\sounds\\a.ogg", {"pack", "sounds", "a.ogg"}, nullptr},
      {"./pack/./a//b/", {"pack", "a", "b"}, nullptr},
      {"pack/x:y", {"pack", "x:y"}, nullptr},
      {"pack/..", {}, "sound archive contains an unsafe path"},
      {"../pack", {}, "sound archive contains an unsafe path"},
      {"pack\\..\\..\\x", {}, "sound archive contains an unsafe path"},
      {"/pack", {}, "sound archive contains an unsafe path"},
      {"\\pack", {}, "sound archive contains an unsafe path"},
      {"\\\\server\\share\\pack", {}, "sound archive contains an unsafe path"},
      {"C:/pack", {}, "sound archive contains an unsafe path"},
      {"c:pack", {}, "sound archive contains an unsafe path"},
      {"./", {}, "sound archive contains an empty entry path"},
      {".", {}, "sound archive contains an empty entry path"},
      {"", {}, "sound archive contains an empty entry path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::vector<std::string>> components = safe_entry_components(c.path);
    // ASSERT leaves the whole test, because the lines after it read the value or the error, which
    // exists only in the matching outcome.
    if (c.error == nullptr) {
      ASSERT_TRUE(components.ok()) << components.error().chain();
      EXPECT_EQ(*components, c.components);
    } else {
      ASSERT_FALSE(components.ok());
      EXPECT_EQ(components.error().outer(), c.error);
    }
  }
}

// Each test swaps the folder holding "new" into the target through a rename function that can fail
// at chosen calls, then checks which content ended up where. Staging, target and backup share one
// parent folder, so the real renames stay within one file system.
class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    sounds = folder_.path();
    staging = sounds / ".staging-1-2";
    candidate = staging / "pack";
    target = sounds / "pack";
    backup = sounds / ".staging-1-2.old";
    // Only the new pack exists after this; a test that needs an older one calls install_previous
    // itself.
    fs::create_directories(candidate);
    std::ofstream(candidate / "config.json") << "new";
  }

  void install_previous() {
    fs::create_directories(target);
    std::ofstream(target / "config.json") << "old";
  }

  // Renames for real, except the calls whose number (from 1) is in `failing`.
  RenameFolder failing_on(std::vector<int> failing) {
    // The list is copied but the counter is reached through the fixture, so the returned function
    // must not outlive the test.
    return [this, failing](const fs::path& from, const fs::path& to) {
      // Failed calls count too: with {2, 3} the second call fails, and the attempt to restore is
      // then number 3 and fails as well. A failing call returns its error without touching the
      // disk.
      ++calls;
      if (std::find(failing.begin(), failing.end(), calls) != failing.end()) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      return rename_folder(from, to);
    };
  }

  vorpell::testing::TempDir folder_{"vorpell-swap"};
  fs::path sounds, staging, candidate, target, backup;
  // The framework builds a new fixture for every test, so numbering starts again at 1 each time.
  int calls = 0;
};

TEST_F(Swap, ReplacesAndRemovesTheBackup) {
  install_previous();
  // With an old pack present, call 1 moves it to the backup and call 2 moves the candidate in.
  // Call 3 happens only after call 2 failed and moves the backup back.
  ASSERT_TRUE(swap_into_place(candidate, target, backup, failing_on({})).ok());
  EXPECT_EQ(read_file(target / "config.json"), "new");
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, FailureToMoveTheOldPackLeavesIt) {
  install_previous();
  // Call 1 fails before anything has moved, so the old pack is still at the target and the
  // rename's own message is passed on.
  const Status swapped = swap_into_place(candidate, target, backup, failing_on({1}));
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().outer(),
            std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(read_file(target / "config.json"), "old");
}

TEST_F(Swap, FailedInstallRestoresTheOldPack) {
  install_previous();
  const Status swapped = swap_into_place(candidate, target, backup, failing_on({2}));
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().outer(),
            std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(read_file(target / "config.json"), "old");
  // The restore is a rename, so the backup path is gone once the old pack is back.
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, FailedRestoreNamesTheBackup) {
  install_previous();
  const Status swapped = swap_into_place(candidate, target, backup, failing_on({2, 3}));
  ASSERT_FALSE(swapped.ok());
  const std::string busy = std::make_error_code(std::errc::device_or_resource_busy).message();
  // With both renames failed the target is missing, so the message must tell the user where the
  // old pack is now.
  EXPECT_EQ(swapped.error().outer(), "failed to install the pack (" + busy +
                                         ") and to restore the previous one from " +
                                         backup.string());
  ASSERT_NE(swapped.error().cause(), nullptr);
  EXPECT_EQ(swapped.error().cause()->outer(), busy);
  // The old pack must survive under the backup name, being the only copy left.
  EXPECT_EQ(read_file(backup / "config.json"), "old");
}

TEST_F(Swap, NewPackNeedsNoBackup) {
  const Status swapped = swap_into_place(candidate, target, backup, failing_on({}));
  ASSERT_TRUE(swapped.ok());
  // With nothing at the target the move to the backup is skipped, leaving one rename.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(target / "config.json"), "new");
}

TEST(StagingFolder, IsNamedByProcessAndTime) {
  const std::string name = staging_folder_path("/sounds").filename().string();
  const std::string prefix = ".staging-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string nanos = name.substr(prefix.size());
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos);
  // A count since 1970 has 19 digits in nanoseconds, but 16 in microseconds and 10 in seconds.
  EXPECT_GT(nanos.size(), 18u);  // nanoseconds, not seconds
  // A shorter count padded with zeros would pass the length check, so the first digit is checked
  // too.
  EXPECT_NE(nanos[0], '0');
}

}  // namespace
}  // namespace vorpell::commands::fetch
