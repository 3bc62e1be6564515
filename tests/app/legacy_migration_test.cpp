/*
 * Runs the move from an older installation's folder to the current data folder against real files
 * in temporary folders, and checks the rewriting of stored paths as plain text. The fixture points
 * the data home at a fresh folder; a test then lays out old and new files, runs the migration and
 * compares the resulting trees. A settings file at the new place stops the migration, and so does
 * the lack of an old one. Otherwise missing pack files are copied and the settings are written
 * with paths into the old folder turned into paths into the new one.
 */
#include "app/legacy_migration.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/soundpack_config.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::app {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every file below `root` with its content; links are listed by their target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Names are relative with forward slashes, so trees under different roots can be compared. A
  // missing root gives an empty map, and folders are not listed, so an empty folder leaves no
  // trace here.
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    // Asked before is_regular_file, which follows links and would record the target's content
    // under the link's name. The iterator does not descend into linked folders by default.
    if (it->is_symlink()) {
      files[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      files[name] = read_file(it->path());
    }
  }
  return files;
}

// A roaming folder (the XDG data home here) holding the older installation's folder.
class LegacyMigration : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so TearDown removes it before another test can pick
  // up this test's folder.
  void SetUp() override { ::setenv("XDG_DATA_HOME", roaming_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path legacy() const { return roaming_.path() / "xyz.tolvanet.vorpell"; }
  fs::path data() const { return roaming_.path() / "app.vorpell.vorpell"; }
  // Lies directly in the data folder, beside "sounds", so its presence can be checked apart from
  // that of the packs.
  fs::path settings() const { return data() / "soundpack.config.json"; }

  TempDir roaming_;
  // Holds the targets of links, outside both the old and the new folder, so that a copy or write
  // that follows a link can be noticed.
  TempDir elsewhere_;
};

TEST_F(LegacyMigration, CopiesMissingPackFilesSkipsLinksAndRebasesTheSettings) {
  // Stored twice below: once plain as a pack's value, once with "//./" appended as the current
  // sound. Both must come out as the same clean path, while the pack under /opt keeps its path.
  const std::string old_alpha = (legacy() / "sounds" / "Alpha").string();
  write_file(
      legacy() / "soundpack.config.json",
      serialize_soundpack_config(
          {{{"Alpha", old_alpha}, {"Other", "/opt/packs/Other"}}, old_alpha + "//./", 0.75F}));
  write_file(legacy() / "sounds" / "Alpha" / "config.json", "legacy config");
  write_file(legacy() / "sounds" / "Alpha" / "sound.ogg", "legacy sound");
  write_file(legacy() / "sounds" / "Beta" / "deep" / "sound.ogg", "beta sound");
  write_file(elsewhere_.path() / "outside" / "secret", "not to be copied");
  // One link stands where a pack folder would, the next where a file inside a pack would. Neither
  // may appear in the result, not even as a copied link.
  fs::create_directory_symlink(elsewhere_.path() / "outside", legacy() / "sounds" / "LinkedPack");
  fs::create_symlink(elsewhere_.path() / "outside" / "secret", legacy() / "sounds" / "Beta" / "f");
  // Already present in the new folder, so it must win over the old file of that name, while the
  // sound missing beside it is still filled in.
  write_file(data() / "sounds" / "Alpha" / "config.json", "newer config");
  // Taken before the run to show that the old installation is copied from, not moved or altered.
  const auto legacy_before = snapshot(legacy());

  ASSERT_TRUE(migrate_legacy_data(data(), settings()).ok());

  EXPECT_EQ(snapshot(legacy()), legacy_before);
  EXPECT_EQ(snapshot(data() / "sounds"), (std::map<std::string, std::string>{
                                             {"Alpha/config.json", "newer config"},
                                             {"Alpha/sound.ogg", "legacy sound"},
                                             {"Beta/deep/sound.ogg", "beta sound"},
                                         }));
  const std::string new_alpha = (data() / "sounds" / "Alpha").string();
  EXPECT_EQ(read_file(settings()),
            serialize_soundpack_config(
                {{{"Alpha", new_alpha}, {"Other", "/opt/packs/Other"}}, new_alpha, 0.75F}));
}

// Links inside the destination must be left as they are. Following one would place pack files
// outside the data folder.
TEST_F(LegacyMigration, NeverWritesThroughALinkInTheDataFolder) {
  write_file(legacy() / "soundpack.config.json", R"({"volume": 0.5})");
  write_file(legacy() / "sounds" / "Alpha" / "sound.ogg", "legacy alpha");
  write_file(legacy() / "sounds" / "Beta" / "deep" / "sound.ogg", "legacy beta");
  write_file(legacy() / "sounds" / "Beta" / "config.json", "beta config");
  write_file(legacy() / "sounds" / "Gamma" / "sound.ogg", "legacy gamma");
  // Links where a pack folder, a folder inside a pack, and a pack file would go.
  fs::create_directories(data() / "sounds" / "Beta");
  fs::create_directories(elsewhere_.path() / "alpha");
  fs::create_directories(elsewhere_.path() / "deep");
  fs::create_directory_symlink(elsewhere_.path() / "alpha", data() / "sounds" / "Alpha");
  fs::create_directory_symlink(elsewhere_.path() / "deep", data() / "sounds" / "Beta" / "deep");
  // This link dangles, as no "config" is created in the target folder. A plain exists() follows
  // the link and reports nothing there, yet opening the path for writing would create the target.
  fs::create_symlink(elsewhere_.path() / "config", data() / "sounds" / "Beta" / "config.json");

  ASSERT_TRUE(migrate_legacy_data(data(), settings()).ok());

  // Nothing arrived where the links point, the links are still links, the rest was copied.
  EXPECT_EQ(snapshot(elsewhere_.path()), (std::map<std::string, std::string>{}));
  // The snapshot above would miss a link replaced by a real folder or file, so each link is
  // checked by itself.
  for (const char* link : {"Alpha", "Beta/deep", "Beta/config.json"}) {
    EXPECT_TRUE(fs::is_symlink(data() / "sounds" / link)) << link;
  }
  EXPECT_EQ(read_file(data() / "sounds" / "Gamma" / "sound.ogg"), "legacy gamma");
  // Skipping linked destinations does not count as a failure: the settings still arrive, with the
  // old volume.
  EXPECT_EQ(load_settings_or_default(settings()), (SoundpackConfig{{}, std::nullopt, 0.5F}));
}

// Three situations run one after the other on the same folders, each removing what the next must
// not find.
TEST_F(LegacyMigration, LeavesEverythingAloneWhenThereIsNothingToDo) {
  // A settings file of our own: the legacy folder is not looked at.
  write_file(legacy() / "soundpack.config.json", R"({"volume": 0.5})");
  write_file(legacy() / "sounds" / "Alpha" / "sound.ogg", "legacy sound");
  // Not valid settings on purpose: the presence of the file decides, not whether it can be read.
  write_file(settings(), "ours, even unreadable");
  ASSERT_TRUE(migrate_legacy_data(data(), settings()).ok());
  EXPECT_EQ(read_file(settings()), "ours, even unreadable");
  EXPECT_FALSE(fs::exists(data() / "sounds"));

  // No legacy settings: the legacy packs are not copied either.
  fs::remove(settings());
  fs::remove(legacy() / "soundpack.config.json");
  ASSERT_TRUE(migrate_legacy_data(data(), settings()).ok());
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_FALSE(fs::exists(data() / "sounds"));

  // Legacy settings without legacy packs: the settings move, no "sounds" folder appears.
  fs::remove_all(legacy() / "sounds");
  // The null current sound must load as no sound, just like a missing one.
  write_file(legacy() / "soundpack.config.json", R"({"currentSound": null, "volume": 0.5})");
  ASSERT_TRUE(migrate_legacy_data(data(), settings()).ok());
  EXPECT_EQ(load_settings_or_default(settings()), (SoundpackConfig{{}, std::nullopt, 0.5F}));
  EXPECT_FALSE(fs::exists(data() / "sounds"));
}

TEST_F(LegacyMigration, AnUnreadableLegacyFileIsReportedOnEveryStartAndWritesNothing) {
  write_file(legacy() / "soundpack.config.json", "{\"volume\": 1,\n\"volume\": 1}");
  write_file(legacy() / "sounds" / "Alpha" / "sound.ogg", "legacy sound");
  // The failed first start leaves no settings file, so the second start tries again and must print
  // the same message.
  for (int start = 0; start < 2; ++start) {
    ::testing::internal::CaptureStderr();
    migrate_legacy_data_or_report(data(), settings());
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "failed to migrate legacy Vorpell data: duplicate field `volume` at line 2 column 8\n");
    EXPECT_FALSE(fs::exists(settings()));
    // The packs are copied even though the settings cannot be read; what stays unwritten is the
    // settings file.
    EXPECT_EQ(read_file(data() / "sounds" / "Alpha" / "sound.ogg"), "legacy sound");
  }
}

// The separator is a parameter, so Windows paths can be checked on any system. A null `expected`
// means that the text must stay exactly as stored.
TEST(RebaseLegacyPath, ComparesWholeComponentsInWindowsAndPosixForms) {
  const char* win_legacy = "C:\\Users\\Ann\\AppData\\Roaming\\xyz.tolvanet.vorpell";
  const char* win_data = "C:\\Users\\Ann\\AppData\\Roaming\\app.vorpell.vorpell";
  const char* posix_legacy = "/home/ann/.local/share/xyz.tolvanet.vorpell";
  const char* posix_data = "/home/ann/.local/share/app.vorpell.vorpell";
  const struct {
    const char* stored;
    const char* legacy;
    const char* data;
    char separator;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\Ann\\AppData\\Roaming\\xyz.tolvanet.vorpell\\sounds\\Alpha", win_legacy,
       win_data, '\\', "C:\\Users\\Ann\\AppData\\Roaming\\app.vorpell.vorpell\\sounds\\Alpha"},
      // Other separators, repeated ones, "." and a lower-case drive letter still match.
      {"c:/Users//Ann/./AppData/Roaming/xyz.tolvanet.vorpell/sounds/My Pack", win_legacy, win_data,
       '\\', "C:\\Users\\Ann\\AppData\\Roaming\\app.vorpell.vorpell\\sounds\\My Pack"},
      {"C:\\Users\\Ann\\AppData\\Roaming\\xyz.tolvanet.vorpell", win_legacy, win_data, '\\',
       win_data},
      // Another drive, another case of a folder name, a longer last name: unchanged.
      {"D:\\Users\\Ann\\AppData\\Roaming\\xyz.tolvanet.vorpell\\sounds\\A", win_legacy, win_data,
       '\\', nullptr},
      {"C:\\Users\\ann\\AppData\\Roaming\\xyz.tolvanet.vorpell\\sounds\\A", win_legacy, win_data,
       '\\', nullptr},
      {"C:\\Users\\Ann\\AppData\\Roaming\\xyz.tolvanet.vorpell2\\sounds\\A", win_legacy, win_data,
       '\\', nullptr},
      {"C:\\Users\\Ann\\AppData\\Roaming\\xyz.tolvanet.vorpell\\sounds\\A", win_legacy, win_data,
       '\\', "C:\\Users\\Ann\\AppData\\Roaming\\app.vorpell.vorpell\\sounds\\A"},
      {"C:\\Users", win_legacy, win_data, '\\', nullptr},
      {"/home/ann/.local/share/xyz.tolvanet.vorpell/sounds/Alpha", posix_legacy, posix_data, '/',
       "/home/ann/.local/share/app.vorpell.vorpell/sounds/Alpha"},
      {"//home/ann/./.local/share/xyz.tolvanet.vorpell///sounds/Alpha/", posix_legacy, posix_data,
       '/', "/home/ann/.local/share/app.vorpell.vorpell/sounds/Alpha"},
      // A relative text never lies inside an absolute folder.
      {"home/ann/.local/share/xyz.tolvanet.vorpell/sounds/Alpha", posix_legacy, posix_data, '/',
       nullptr},
      {"/home/ann/.local/share/XYZ.tolvanet.vorpell/sounds/Alpha", posix_legacy, posix_data, '/',
       nullptr},
      {"", posix_legacy, posix_data, '/', nullptr},
  };
  // For the "c:/Users//Ann/./AppData" case the parts compared are c:, Users, Ann, AppData, Roaming
  // and the old folder's name. All match, so the remaining "sounds" and "My Pack" are joined to
  // the new folder with backslashes. The name ending in "vorpell2" has the old one as a mere
  // prefix and must not match.
  for (const auto& c : cases) {
    std::string path = c.stored;
    rebase_legacy_path_text(path, c.legacy, c.data, c.separator);
    // Without a match even the separators must survive, so the result is compared with the
    // original text and not with a tidied form.
    EXPECT_EQ(path, c.expected != nullptr ? c.expected : c.stored) << c.stored;
  }
}

}  // namespace
}  // namespace vorpell::app
