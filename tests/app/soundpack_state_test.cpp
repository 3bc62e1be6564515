/*
 * Checks how the sound pack state passes changes on to its readers, and when a save writes the
 * settings file or refuses to. The tests take a guard from lock(), change the volume, pack or
 * sound list through it, and hand that same guard to save_settings_from_state. Results are then
 * read from the guard, from the shared cells the state hands out, and from the bytes on disk. A
 * setter changes memory at once; the file follows with an explicit save.
 */
#include "app/soundpack_state.hpp"

#include <gtest/gtest.h>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::app {
namespace {

using testing::read_file;
using testing::TempDir;

// Only the path is filled in, which is enough here: the tests compare the pack's identity and
// stored path and play nothing.
SharedSoundPack pack_at(std::string path) {
  auto pack = std::make_shared<soundpack::SoundPack>();
  pack->path = std::move(path);
  return pack;
}

TEST(SoundpackState, CellsFollowTheFieldsAndTheSaveWritesTheLoadedPack) {
  const TempDir dir;
  const auto config_path = dir.path() / "data" / "soundpack.config.json";
  // As after a start whose stored pack failed to load: nothing is current.
  SoundpackState state({{"Alpha", "/s/Alpha"}}, config_path, nullptr, 1.5F);
  // Both cells are fetched once, before any change, so the later checks show that the setters
  // update the very objects a reader already holds.
  const PackHolder holder = state.pack_holder();
  const VolumeCell volume = state.volume_cell();
  EXPECT_EQ(holder->load(), nullptr);
  EXPECT_EQ(volume->load(), 1.5F);

  {
    auto guard = state.lock();
    guard.set_volume(0.25F);
    ASSERT_TRUE(save_settings_from_state(guard).ok());
  }
  EXPECT_EQ(volume->load(), 0.25F);
  EXPECT_EQ(read_file(config_path),
            serialize_soundpack_config({{{"Alpha", "/s/Alpha"}}, std::nullopt, 0.25F}));

  const SharedSoundPack alpha = pack_at("/s/Alpha");
  {
    auto guard = state.lock();
    guard.set_current_pack(alpha);
    guard.sounds().push_back({"Beta", "/s/Beta"});
    EXPECT_EQ(current_pack_path(guard), "/s/Alpha");
    ASSERT_TRUE(save_settings_from_state(guard).ok());
  }
  // Compares pointers, so the holder must share this very pack object, not an equal copy.
  EXPECT_EQ(holder->load(), alpha);
  EXPECT_EQ(load_settings_or_default(config_path),
            (SoundpackConfig{{{"Alpha", "/s/Alpha"}, {"Beta", "/s/Beta"}}, "/s/Alpha", 0.25F}));

  {
    auto guard = state.lock();
    // No save follows, so this change stays in memory and the file still names Alpha.
    guard.set_current_pack(nullptr);
    EXPECT_EQ(current_pack_path(guard), std::nullopt);
  }
  EXPECT_EQ(holder->load(), nullptr);
}

TEST(SoundpackState, AFailedSaveKeepsTheChangeInMemory) {
  const TempDir dir;
  // A plain file as the parent makes the folder impossible to create, whatever rights the test
  // runs with.
  testing::write_file(dir.path() / "blocker", "a file where the data folder should be");
  SoundpackState state({}, dir.path() / "blocker" / "soundpack.config.json", nullptr, 1.0F);
  auto guard = state.lock();
  guard.set_volume(0.5F);
  const Status saved = save_settings_from_state(guard);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().chain(), "Not a directory (os error 20)");
  EXPECT_EQ(guard.volume(), 0.5F);
  EXPECT_EQ(state.volume_cell()->load(), 0.5F);
}

// A file that a person broke in an editor: one brace short, or saved with a byte-order mark.
TEST(SoundpackState, TheFirstSaveKeepsAnUnreadableSettingsFileAsItsBackup) {
  const char* broken[] = {
      "{\"volume\": 0.5, \"sounds\": [{\"name\": \"A\", \"value\": \"/s/A\"}]",
      "\xEF\xBB\xBF{\"volume\": 0.5, \"sounds\": [{\"name\": \"A\", \"value\": \"/s/A\"}]}",
  };
  for (const char* content : broken) {
    // Declared inside the loop so that each text starts in an empty folder, without the backup the
    // previous pass left.
    const TempDir dir;
    const auto path = dir.path() / "soundpack.config.json";
    const auto backup = dir.path() / "soundpack.config.json.bak";
    testing::write_file(path, content);
    testing::write_file(backup, "an older backup");

    LoadedSettings loaded = load_settings(path);
    ASSERT_TRUE(loaded.unreadable);
    // The flag carries the failed read over to the first save. The list passed in is empty, as the
    // expected file below shows: the entry A in the broken text is not recovered.
    SoundpackState state(std::move(loaded.config.sounds), path, nullptr, 1.0F,
                         StoredSettings::kUnreadable);
    EXPECT_EQ(read_file(path), content) << "nothing happens before a save";

    auto guard = state.lock();
    guard.set_volume(0.75F);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings_from_state(guard).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the settings file could not be read and is kept as " + backup.string() + "\n");
    EXPECT_EQ(read_file(backup), content);
    EXPECT_EQ(read_file(path), serialize_soundpack_config({{}, std::nullopt, 0.75F}));

    // Only the first save: the backup now holds what the user wrote, and stays so.
    guard.set_volume(0.5F);
    ::testing::internal::CaptureStderr();
    // A second backup here would overwrite the user's text with the file just written at volume
    // 0.75.
    ASSERT_TRUE(save_settings_from_state(guard).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(backup), content);
  }
}

TEST(SoundpackState, ASettingsFileThatCannotBeKeptIsNotReplaced) {
  const TempDir dir;
  const auto path = dir.path() / "soundpack.config.json";
  const auto backup = dir.path() / "soundpack.config.json.bak";
  testing::write_file(path, "{\"volume\": 0.5");
  // The backup's name is taken by a folder that is not empty.
  testing::write_file(backup / "inside", "kept");
  SoundpackState state({}, path, nullptr, 1.0F, StoredSettings::kUnreadable);
  // The guard lives through both saves, so the retry works on the same state, whose unreadable
  // mark must survive the failed save.
  auto guard = state.lock();
  guard.set_volume(0.25F);
  const Status saved = save_settings_from_state(guard);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().chain(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), "{\"volume\": 0.5");
  EXPECT_EQ(guard.volume(), 0.25F);

  // Once the name is free, the next save keeps the file and then replaces it.
  std::filesystem::remove_all(backup);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_settings_from_state(guard).ok());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(backup), "{\"volume\": 0.5");
  EXPECT_EQ(read_file(path), serialize_soundpack_config({{}, std::nullopt, 0.25F}));
}

TEST(SoundpackState, ASettingsFileThatWasReadOrMissingGetsNoBackup) {
  const TempDir dir;
  const auto path = dir.path() / "soundpack.config.json";
  // The order matters: the first pass covers the missing file, and its save creates the one that
  // the second pass overwrites with volume 0.5. Reversed, no pass would find the file missing.
  for (const bool exists : {false, true}) {
    if (exists) testing::write_file(path, "{\"volume\": 0.5}");
    LoadedSettings loaded = load_settings(path);
    ASSERT_FALSE(loaded.unreadable);
    SoundpackState state({}, path, nullptr, loaded.config.volume);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings_from_state(state.lock()).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "soundpack.config.json.bak"));
  }
}

}  // namespace
}  // namespace vorpell::app
