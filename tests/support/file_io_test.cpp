#include "support/file_io.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/os_error.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include "testing/child_process.hpp"
#endif

namespace vorpell {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("vorpell-file-io-") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

// The system's texts: Windows' own (which Wine words differently) and its codes; errno's elsewhere.
#ifdef _WIN32
constexpr const char* kMissingFile = ".+ \\(os error 2\\)";
constexpr const char* kMissingFolder = ".+ \\(os error 3\\)";
constexpr const char* kAFolder = ".+ \\(os error 5\\)";
#else
constexpr const char* kMissingFile = "No such file or directory \\(os error 2\\)";
constexpr const char* kMissingFolder = kMissingFile;
constexpr const char* kAFolder = "Is a directory \\(os error 21\\)";
#endif

TEST_F(FileIo, ReadsWholeFilesWithAndWithoutACap) {
  // Longer than one read, with bytes that text handling would change.
  std::string bytes(200'000, 'x');
  bytes[0] = '\0';
  bytes[1] = '\r';
  bytes[2] = '\n';
  bytes.back() = '\x1A';
  const fs::path file = dir_ / "file.bin";
  write(file, bytes);
  write(dir_ / "empty", "");

  EXPECT_EQ(*read_whole_file(file), bytes);
  EXPECT_EQ(*read_whole_file(file, bytes.size()), bytes);
  EXPECT_EQ(*read_whole_file(dir_ / "empty", 0), "");
  for (const std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{65'536}, bytes.size() - 1}) {
    const Result<std::string> capped = read_whole_file(file, cap);
    ASSERT_FALSE(capped.ok()) << cap;
    EXPECT_EQ(capped.error().chain(), "the file is larger than " + std::to_string(cap) + " bytes");
  }

  const Result<std::string> missing = read_whole_file(dir_ / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().chain(), ::testing::MatchesRegex(kMissingFile));
  // A folder opens on Linux and fails to read; Windows refuses to open it.
  EXPECT_THAT(read_whole_file(dir_).error().chain(), ::testing::MatchesRegex(kAFolder));
}

TEST_F(FileIo, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "settings.json";
  const fs::path temporary = dir_ / "settings.json.tmp";
  write(target, "an older, longer text");
  EXPECT_FALSE(replace_file_contents(target, "new", temporary, TemporaryOnFailure::kKeep));
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(fs::exists(temporary));
  // A target that does not exist yet.
  EXPECT_FALSE(replace_file_contents(dir_ / "fresh", "a\r\nb", dir_ / "fresh.tmp",
                                     TemporaryOnFailure::kRemove));
  EXPECT_EQ(read(dir_ / "fresh"), "a\r\nb");
}

TEST_F(FileIo, AFailedReplaceKeepsTheOldFile) {
  // The temporary file cannot be made: its folder is missing.
  const fs::path target = dir_ / "entry";
  write(target, "old");
  auto failed = replace_file_contents(target, "new", dir_ / "missing" / "entry.tmp",
                                      TemporaryOnFailure::kRemove);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, ReplaceFailure::Step::kWrite);
  EXPECT_THAT(os_error(failed->code).chain(), ::testing::MatchesRegex(kMissingFolder));
  EXPECT_EQ(read(target), "old");

  // Something that is not the caller's own stands at the temporary path: it is left alone.
  fs::create_directory(dir_ / "entry.tmp");
  failed = replace_file_contents(target, "new", dir_ / "entry.tmp", TemporaryOnFailure::kRemove);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, ReplaceFailure::Step::kWrite);
  EXPECT_TRUE(fs::is_directory(dir_ / "entry.tmp"));
  EXPECT_EQ(read(target), "old");

  // The rename cannot replace a folder that is not empty; the temporary file is removed or kept
  // as asked.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  write(folder / "inside", "kept");
  failed = replace_file_contents(folder, "new", dir_ / "folder.tmp", TemporaryOnFailure::kRemove);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, ReplaceFailure::Step::kRename);
  EXPECT_THAT(os_error(failed->code).chain(), ::testing::MatchesRegex(kAFolder));
  EXPECT_FALSE(fs::exists(dir_ / "folder.tmp"));
  failed = replace_file_contents(folder, "new", dir_ / "folder.tmp", TemporaryOnFailure::kKeep);
  ASSERT_TRUE(failed);
  EXPECT_EQ(read(dir_ / "folder.tmp"), "new");
  EXPECT_EQ(read(folder / "inside"), "kept");
}

#ifndef _WIN32
// Read in a child under a memory cap and a deadline: the old way waited for a FIFO's writer
// forever and read a device without end.
TEST_F(FileIo, RefusesAFifoOrADeviceAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zeros");
  struct Case {
    fs::path path;
    std::string answer;
  };
  const Case cases[] = {
      {dir_ / "fifo", "fifo is not a regular file"},
      {dir_ / "zeros", "zeros is not a regular file"},
      {"/dev/null", "null is not a regular file"},
  };
  for (const Case& c : cases) {
    const testing::BoundedRun run = testing::run_bounded(
        [&c] {
          const Result<std::string> bytes = read_whole_file(c.path);
          return bytes.ok() ? "read " + std::to_string(bytes->size()) + " bytes"
                            : bytes.error().chain();
        },
        std::uint64_t{64} << 20, std::chrono::seconds(10));
    EXPECT_EQ(testing::describe(run), "returned: " + c.answer) << c.path;
  }
}

TEST_F(FileIo, AReplacedFileKeepsItsPermissionBits) {
  const fs::path target = dir_ / "settings.json";
  const fs::path temporary = dir_ / "settings.json.tmp";
  const auto bits = [](const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
  };
  for (const fs::perms mode :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
        fs::perms::owner_read}) {
    write(target, "old");
    fs::permissions(target, mode);
    // A temporary file left behind with other bits does not lend them to the result.
    write(temporary, "left over");
    fs::permissions(temporary, fs::perms::all);
    ASSERT_FALSE(replace_file_contents(target, "new", temporary, TemporaryOnFailure::kKeep));
    EXPECT_EQ(bits(target), mode);
    EXPECT_EQ(read(target), "new");
    fs::permissions(target, fs::perms::owner_all);
    fs::remove(target);
  }
  // A new file gets what the umask leaves of read and write for everyone.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_FALSE(replace_file_contents(target, "new", temporary, TemporaryOnFailure::kKeep));
  EXPECT_EQ(static_cast<mode_t>(bits(target)), 0666 & ~mask);
}

TEST_F(FileIo, OnlyARegularFileAtTheTargetLendsItsBitsAnythingElseGivesANewFile) {
  const fs::path target = dir_ / "settings.json";
  const fs::path temporary = dir_ / "settings.json.tmp";
  const fs::path elsewhere = dir_ / "elsewhere.json";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    mode_t mode;  // of the file at the target afterwards
  };
  const Case cases[] = {
      // Its own bits whole, past the umask.
      {"a regular file with every bit",
       [&] {
         write(target, "old");
         ::chmod(target.c_str(), 0666);
       },
       0666},
      // The device's 0666 went past the umask.
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", target); }, 0644},
      {"a link to a regular file",
       [&] {
         write(elsewhere, "old");
         ::chmod(elsewhere.c_str(), 0600);
         fs::create_symlink(elsewhere, target);
       },
       0644},
      {"a FIFO",
       [&] {
         ::mkfifo(target.c_str(), 0666);
         ::chmod(target.c_str(), 0666);
       },
       0644},
      // Another file's bits, left on the temporary file, went past the umask too.
      {"nothing, with a temporary file left behind",
       [&] {
         write(temporary, "left over");
         ::chmod(temporary.c_str(), 0777);
       },
       0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Under a umask of its own, the one every case expects.
    const mode_t mask = ::umask(022);
    const auto failed = replace_file_contents(target, "new", temporary, TemporaryOnFailure::kKeep);
    ::umask(mask);
    ASSERT_FALSE(failed);
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, c.mode)
        << std::oct << std::showbase << (after.st_mode & 07777);
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(fs::exists(temporary));
    fs::remove(target);
  }
  // The link was replaced; what it named is as it was.
  EXPECT_EQ(read(elsewhere), "old");
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace
}  // namespace vorpell
