// The shell's file and folder work on Windows: the data folder lookup, the settings save over an
// existing file, and the migration's copy that leaves links alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <winioctl.h>
// clang-format on

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/data_dir.hpp"
#include "app/legacy_migration.hpp"
#include "app/soundpack_config.hpp"
#include "app/window_icon.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

// Under Wine, the POSIX name of a Windows path; on Windows itself, an empty text.
std::string wine_unix_name(const fs::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  if (name == nullptr) return {};
  std::string text(name);
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Runs a POSIX program under Wine. Wine neither waits for such a child nor hands back its exit
// code, so the caller says how to see that it has done its work.
void run_posix(const std::string& program, const std::string& arguments,
               const std::function<bool()>& done) {
  std::string command = program + " " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(("Z:" + program).c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int tries = 0; tries < 200 && !done(); ++tries) Sleep(50);
}

// Makes `link` a junction to the folder `target`. Wine (8.0) refuses FSCTL_SET_REPARSE_POINT with
// ERROR_NOT_SUPPORTED and makes nothing for mklink /J or CreateSymbolicLinkW; what it does show as
// a reparse point is a POSIX symbolic link to a folder, so under Wine that is made instead.
void make_directory_link(const fs::path& link, const fs::path& target) {
  ASSERT_TRUE(CreateDirectoryW(link.c_str(), nullptr));
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The mount-point reparse buffer: tag, data length, reserved, then the substitute name ("\??\"
  // and the target) and the print name, each ending with a null, behind their offsets and lengths.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * 2); };
  std::vector<unsigned char> buffer(16 + bytes(substitute) + 2 + bytes(print) + 2);
  const WORD header[] = {0, bytes(substitute), static_cast<WORD>(bytes(substitute) + 2),
                         bytes(print)};
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD data_length = static_cast<WORD>(buffer.size() - 8);
  std::memcpy(buffer.data(), &tag, 4);
  std::memcpy(buffer.data() + 4, &data_length, 2);
  std::memcpy(buffer.data() + 8, header, sizeof header);
  std::memcpy(buffer.data() + 16, substitute.c_str(), bytes(substitute) + 2);
  std::memcpy(buffer.data() + 16 + bytes(substitute) + 2, print.c_str(), bytes(print) + 2);
  DWORD returned = 0;
  const BOOL set =
      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (set) return;

  const std::string unix_target = wine_unix_name(target);
  const std::string unix_link = wine_unix_name(link);
  ASSERT_FALSE(unix_link.empty()) << "FSCTL_SET_REPARSE_POINT failed with " << error;
  ASSERT_TRUE(RemoveDirectoryW(link.c_str()));
  run_posix("/bin/ln", "-s \"" + unix_target + "\" \"" + unix_link + "\"",
            [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
  const DWORD attributes = GetFileAttributesW(link.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
}

// On every way out of the test, removes the link itself first, never what it leads to
// (std::filesystem::remove_all would follow it, and Wine can no longer remove a POSIX link whose
// target is gone), then the folders.
class CleanUpAtExit {
 public:
  CleanUpAtExit(fs::path link, std::vector<fs::path> folders)
      : link_(std::move(link)), folders_(std::move(folders)) {}
  ~CleanUpAtExit() {
    // A junction goes with RemoveDirectoryW; Wine's stand-in only with the POSIX tools.
    if (!RemoveDirectoryW(link_.c_str()) && !wine_unix_name(link_).empty()) {
      run_posix("/bin/rm", "-f \"" + wine_unix_name(link_) + "\"",
                [&] { return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
    std::error_code ignored;
    for (const fs::path& folder : folders_) fs::remove_all(folder, ignored);
  }
  CleanUpAtExit(const CleanUpAtExit&) = delete;
  CleanUpAtExit& operator=(const CleanUpAtExit&) = delete;

 private:
  fs::path link_;
  std::vector<fs::path> folders_;
};

TEST(DataFolder, IsTheRoamingFolderAndTheIdentifierUnderItAndIsNotCreated) {
  wchar_t roaming[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, roaming), S_OK);

  const Result<fs::path> base = data_dir();
  ASSERT_TRUE(base.ok()) << base.error().chain();
  EXPECT_EQ(*base, fs::path(roaming));
  EXPECT_TRUE(fs::is_directory(*base));

  std::error_code ignored;
  fs::remove_all(*base / "app.vorpell.vorpell", ignored);
  const Result<fs::path> own = app_data_dir();
  ASSERT_TRUE(own.ok()) << own.error().chain();
  EXPECT_EQ(utf8(*own), utf8(*base) + "\\app.vorpell.vorpell");
  EXPECT_FALSE(fs::exists(*own));
}

TEST(SettingsSave, WritesTheExactBytesAndReplacesAnExistingFile) {
  TempDir dir;
  const SoundpackConfig config{{{"Alpha", "C:\\P\\Alpha"}}, "C:\\P\\Alpha", 1.0F};
  const std::string expected =
      "{\n  \"volume\": 1.0,\n  \"sounds\": [\n    {\n      \"name\": \"Alpha\",\n"
      "      \"value\": \"C:\\\\P\\\\Alpha\"\n    }\n  ],\n  \"currentSound\": "
      "\"C:\\\\P\\\\Alpha\"\n}";
  struct Case {
    const char* name;
    fs::path path;
    const char* existing;  // nullptr: no file there yet
  };
  const std::vector<Case> cases = {
      {"over an older, longer file", dir.path() / "soundpack.config.json",
       "{\"volume\": 0.25, \"sounds\": [], \"currentSound\": null, \"padding\": \"xxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}"},
      {"into folders that do not exist yet, one named outside ASCII",
       dir.path() / fs::path(u8"Gl\u00f6ckchen") / "deeper" / "soundpack.config.json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing != nullptr) write_file(c.path, c.existing);
    const Status saved = save_soundpack_config(config, c.path);
    ASSERT_TRUE(saved.ok()) << saved.error().chain();
    // Byte for byte: no line-end translation on the way to the disk.
    EXPECT_EQ(read_file(c.path), expected);
    EXPECT_FALSE(fs::exists(fs::path(c.path).replace_extension("json.tmp")));
  }
}

TEST(SettingsSave, AFailedReplaceKeepsTheSettingsAndGivesTheSystemsError) {
  TempDir dir;
  // A folder in the settings file's place cannot be replaced by a file.
  const fs::path path = dir.path() / "soundpack.config.json";
  write_file(path / "inside", "kept");
  const Status saved = save_soundpack_config(SoundpackConfig{}, path);
  ASSERT_FALSE(saved.ok());
  // The system's own text (it differs between Windows and Wine) and code.
  EXPECT_THAT(saved.error().chain(), ::testing::MatchesRegex(".+ \\(os error 5\\)"));
  EXPECT_EQ(read_file(path / "inside"), "kept");
}

TEST(LegacyMigration, CopiesThePacksSkipsTheJunctionAndRebasesWindowsPaths) {
  TempDir outside;
  write_file(outside.path() / "private.txt", "not a pack");
  const Result<fs::path> roaming = data_dir();
  ASSERT_TRUE(roaming.ok()) << roaming.error().chain();
  const fs::path legacy = *roaming / "xyz.tolvanet.vorpell";
  const fs::path data = *roaming / "app.vorpell.vorpell";
  const fs::path link = legacy / "sounds" / "Linked";
  std::error_code ignored;
  fs::remove_all(legacy, ignored);
  fs::remove_all(data, ignored);

  write_file(legacy / "sounds" / "Alpha" / "config.json", "{}");
  write_file(legacy / "sounds" / "Alpha" / "sound.ogg", "alpha sound");
  const CleanUpAtExit clean_up(link, {legacy, data});
  make_directory_link(link, outside.path());
  ASSERT_EQ(read_file(legacy / "sounds" / "Linked" / "private.txt"), "not a pack");
  // The stored selection spells the drive in lower case and uses forward slashes: still inside.
  std::string lower_drive = utf8(legacy);
  lower_drive[0] = static_cast<char>(lower_drive[0] | 0x20);
  for (char& c : lower_drive) c = c == '\\' ? '/' : c;
  const auto json_text = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  write_file(legacy / "soundpack.config.json",
             "{\"volume\": 0.5, \"sounds\": [{\"name\": \"Alpha\", \"value\": \"" +
                 json_text(utf8(legacy / "sounds" / "Alpha")) +
                 "\"}, {\"name\": \"Elsewhere\", \"value\": \"D:\\\\Packs\\\\Beta\"}], "
                 "\"currentSound\": \"" +
                 lower_drive + "/sounds/Alpha\"}");

  const fs::path settings = data / "soundpack.config.json";
  const Status migrated = migrate_legacy_data(data, settings);
  ASSERT_TRUE(migrated.ok()) << migrated.error().chain();

  EXPECT_EQ(read_file(data / "sounds" / "Alpha" / "sound.ogg"), "alpha sound");
  EXPECT_EQ(read_file(data / "sounds" / "Alpha" / "config.json"), "{}");
  EXPECT_EQ(GetFileAttributesW((data / "sounds" / "Linked").c_str()), INVALID_FILE_ATTRIBUTES);
  const std::string alpha = utf8(data) + "\\sounds\\Alpha";
  const SoundpackConfig expected{{{"Alpha", alpha}, {"Elsewhere", "D:\\Packs\\Beta"}}, alpha, 0.5F};
  EXPECT_EQ(read_file(settings), serialize_soundpack_config(expected));
  // The older folder is only read: its link still leads where it did.
  EXPECT_EQ(read_file(legacy / "sounds" / "Linked" / "private.txt"), "not a pack");
}

TEST(LegacyMigration, NeverCopiesThroughAJunctionInTheDataFolder) {
  TempDir outside;
  // Not empty, as a folder someone links to is: Wine would take the junction's removal at the end
  // for the removal of an empty target.
  write_file(outside.path() / "private.txt", "not a pack");
  const Result<fs::path> roaming = data_dir();
  ASSERT_TRUE(roaming.ok()) << roaming.error().chain();
  const fs::path legacy = *roaming / "xyz.tolvanet.vorpell";
  const fs::path data = *roaming / "app.vorpell.vorpell";
  const fs::path link = data / "sounds" / "Alpha";
  std::error_code ignored;
  fs::remove_all(legacy, ignored);
  fs::remove_all(data, ignored);

  write_file(legacy / "soundpack.config.json", "{\"volume\": 0.5}");
  write_file(legacy / "sounds" / "Alpha" / "sound.ogg", "alpha sound");
  write_file(legacy / "sounds" / "Beta" / "sound.ogg", "beta sound");
  fs::create_directories(data / "sounds");
  const CleanUpAtExit clean_up(link, {legacy, data});
  make_directory_link(link, outside.path());

  const Status migrated = migrate_legacy_data(data, data / "soundpack.config.json");
  ASSERT_TRUE(migrated.ok()) << migrated.error().chain();

  // The junction's target got nothing; the pack without one was copied.
  EXPECT_FALSE(fs::exists(outside.path() / "sound.ogg"));
  EXPECT_EQ(read_file(outside.path() / "private.txt"), "not a pack");
  EXPECT_EQ(read_file(data / "sounds" / "Beta" / "sound.ogg"), "beta sound");
}

TEST(DefaultWindowIcon, IsMissingWhenTheExecutableHasNoIconGroup) {
  EXPECT_FALSE(load_default_window_icon().ok());
}

}  // namespace
}  // namespace vorpell::app
