/*
 * Checks that install_tree_archive puts the files of a gzipped tar over an installed prefix, and
 * that an archive it refuses changes nothing there. The refusal tests share one pattern: build a
 * prefix, take a snapshot, hand over the archive as bytes in memory, then expect an error and an
 * equal snapshot. Archives come from write_tar, which takes entries described as text, or from the
 * tar tool itself. Loops that build an archive for each case also make a new TempDir for it, so no
 * case sees the files of another.
 */
#include "features/updater/install_tree.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/fetch/pack_archive.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/tar_writer.hpp"
#include "testing/temp_dir.hpp"

// Under AddressSanitizer the sparse case's child cannot limit its address space; this caps the
// one allocation that a sparse file's holes would make instead.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  // The sanitizer runtime calls this function by name at startup. 256 MB is far below the 5 GiB of
  // the sparse case, so one allocation for its holes cannot succeed.
  return "max_allocation_size_mb=256";
}
#endif

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;

std::string make_tar(const TempDir& dir, const std::vector<std::string>& entries) {
  // EXPECT rather than ASSERT, because ASSERT returns without a value and compiles only in a void
  // function. A second call with the same dir overwrites made.tar.gz; the bytes answered earlier
  // stay as they were.
  EXPECT_EQ(write_tar(dir / "made.tar.gz", entries), 0);
  return read_file(dir / "made.tar.gz");
}

// The mask drops the file type bits that stat reports along with the permissions: a regular file
// with 0100755 answers 0755. When stat fails, the zeroed struct makes the answer 0 and the test is
// marked as failed.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every name in the tree with its content ("/" for folders), to compare whole trees.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map sorts by name, so the unspecified order of the directory walk does not matter. Modes
  // are not recorded, so a test that cares about them asks mode_of as well. A root that does not
  // exist makes the iterator throw.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

// An installed tree of an older version, as the package left it.
void install_old_version(const fs::path& root) {
  write_file(root / "bin" / "vorpell", "old program");
  fs::permissions(root / "bin" / "vorpell", fs::perms(0755));
  write_file(root / "share" / "applications" / "vorpell.desktop", "old entry");
  write_file(root / "share" / "doc" / "unrelated.txt", "not part of the update");
}

TEST(InstallTree, ReplacesTheInstalledFilesFromAGnuTarArchive) {
  TempDir dir;
  const fs::path root = dir / "prefix";
  install_old_version(root);

  const fs::path next = dir / "next";
  write_file(next / "bin" / "vorpell", "new program");
  fs::permissions(next / "bin" / "vorpell", fs::perms(0755));
  write_file(next / "share" / "applications" / "vorpell.desktop", "new entry");
  write_file(next / "share" / "icons" / "hicolor" / "32x32" / "apps" / "vorpell.png", "icon");
  // Packing "." gives entry names that start with "./", such as "./bin/vorpell", so this also
  // covers that spelling. The archive is written beside the packed folder, not in it, or tar would
  // meet its own output.
  ASSERT_EQ(
      run_quietly(fmt::format("tar -C {} -czf {} .", quoted(next), quoted(dir / "next.tar.gz"))),
      0);

  const Status installed = install_tree_archive(read_file(dir / "next.tar.gz"), root);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();

  // The whole tree is compared, so a temporary file left behind would fail this just like a
  // missing one. unrelated.txt is not in the archive and must survive the update.
  EXPECT_EQ(snapshot(root), (std::map<std::string, std::string>{
                                {"bin", "/"},
                                {"bin/vorpell", "new program"},
                                {"share", "/"},
                                {"share/applications", "/"},
                                {"share/applications/vorpell.desktop", "new entry"},
                                {"share/doc", "/"},
                                {"share/doc/unrelated.txt", "not part of the update"},
                                {"share/icons", "/"},
                                {"share/icons/hicolor", "/"},
                                {"share/icons/hicolor/32x32", "/"},
                                {"share/icons/hicolor/32x32/apps", "/"},
                                {"share/icons/hicolor/32x32/apps/vorpell.png", "icon"},
                            }));
  EXPECT_EQ(mode_of(root / "bin" / "vorpell"), 0755u);
  EXPECT_EQ(mode_of(root / "share" / "applications" / "vorpell.desktop"), 0644u);
}

TEST(InstallTree, RefusesUnsafeArchivesAndLeavesTheInstallationAlone) {
  // An entry reads kind, path, then content, separated by "|"; for the two link kinds the last
  // part is the link target.
  struct Case {
    const char* name;
    std::string entry;
  };
  const Case cases[] = {
      {"absolute path", "file|/tmp/vorpell-evil|x"},
      {"parent folder", "file|../evil|x"},
      {"parent folder inside", "file|bin/../../evil|x"},
      {"drive letter", "file|C:/evil|x"},
      {"drive-relative", "file|C:evil|x"},
      {"backslash parent folder", "file|bin\\..\\..\\evil|x"},
      {"digit drive", "file|0:/evil|x"},
      {"symbolic link", "symlink|bin/link|/etc"},
      {"hard link", "hardlink|bin/hard|bin/vorpell"},
      {"named pipe", "fifo|bin/pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "prefix";
    install_old_version(root);
    const auto before = snapshot(root);
    // A harmless file first: it must not be installed either.
    const std::string archive = make_tar(dir, {"exec|bin/vorpell|new program", c.entry});

    const Status installed = install_tree_archive(archive, root);
    EXPECT_FALSE(installed.ok());
    EXPECT_EQ(snapshot(root), before);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  }
}

TEST(InstallTree, RefusesDamagedArchivesAndLeavesTheInstallationAlone) {
  TempDir dir;
  const fs::path root = dir / "prefix";
  install_old_version(root);
  const auto before = snapshot(root);
  const std::string good =
      make_tar(dir, {"dir|bin", "exec|bin/vorpell|" + std::string(5000, 'n'), "file|share/x|y"});
  // The undamaged archive must install first, into a folder apart from root. Otherwise the refusal
  // of its first half below could come from a mistake in the archive rather than from the cut.
  ASSERT_TRUE(install_tree_archive(good, dir / "scratch").ok());

  for (const std::string& archive :
       {std::string("not an archive at all"), good.substr(0, good.size() / 2), std::string()}) {
    EXPECT_FALSE(install_tree_archive(archive, root).ok());
    EXPECT_EQ(snapshot(root), before);
  }
}

// An update is unpacked by the same entry-path rule as a pack: an archive that one refuses the
// other refuses too, and what both accept lands in the same place.
TEST(InstallTree, JudgesEntryPathsLikeThePackExtractor) {
  const char* const paths[] = {
      "a/b",    "a\\b",   "./a//b", "a/x:y",     "0:",           "0:/x", "C:/x", "c:x",
      "./C:/x", "ab:c/x", "../x",   "a/../../x", "a\\..\\..\\x", "/x",   "\\x",  "//server/share/x",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    TempDir dir;
    // The ordinary file "keep" comes first, so a refused path has to stop an update that already
    // has a good entry to install.
    const std::vector<std::string> entries = {"file|keep|k", std::string("file|") + path + "|x"};
    // Both extractors get the same tar bytes, one plain and one gzipped, so a different verdict
    // can only come from how they treat them.
    ASSERT_EQ(write_tar(dir / "pack.tar", entries), 0);
    ASSERT_EQ(run_quietly(fmt::format("gzip -c {} > {}", quoted(dir / "pack.tar"),
                                      quoted(dir / "update.tar.gz"))),
              0);

    fs::create_directories(dir / "pack");
    const Status pack =
        commands::fetch::extract_pack_archive(read_file(dir / "pack.tar"), dir / "pack");
    const Status update = install_tree_archive(read_file(dir / "update.tar.gz"), dir / "update");
    ASSERT_EQ(pack.ok(), update.ok());
    if (pack.ok()) {
      EXPECT_EQ(snapshot(dir / "pack"), snapshot(dir / "update"));
    } else {
      // A refused update must not even create its target folder. The pack folder is no evidence
      // here, since the test creates it itself.
      EXPECT_FALSE(fs::exists(dir / "update"));
    }
  }
}

// A few KB of archive that would unpack to a 5 GiB file, run in a child process that may write
// files of at most 1 MiB, use 1 GiB of memory and a minute.
TEST(InstallTree, RefusesSparseFilesWithoutFillingTheirHoles) {
  for (const char* kind : {"sparse-0.0", "sparse-0.1", "sparse-1.0"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    // The size is computed in 64 bits: 5 << 30 is 5368709120, too large for a 32-bit int.
    ASSERT_EQ(write_tar(dir / "sparse.tar.gz",
                        {"--format=pax", "exec|bin/vorpell|new program",
                         std::string(kind) + "|bin/big|" + std::to_string(std::uint64_t{5} << 30)}),
              0);
    const std::string archive = read_file(dir / "sparse.tar.gz");
    ASSERT_LT(archive.size(), 16384u);
    const fs::path root = dir / "prefix";
    install_old_version(root);
    const auto before = snapshot(root);
    // EXPECT_EXIT runs the block in a child process, so the limits do not bind the test itself.
    // The child reports through two channels: stderr carries the outcome, which must match the
    // message below, and exit code 0 says that the tree is unchanged. A child ended by a signal
    // fails as well. _Exit skips exit handlers, and stderr is unbuffered, so the message is not
    // lost.
    EXPECT_EXIT(
        {
          limit_this_process(1 << 20, std::uint64_t{1} << 30, 60);
          const Status installed = install_tree_archive(archive, root);
          std::fprintf(stderr, "%s\n",
                       installed.ok() ? "installed" : installed.error().outer().c_str());
          std::_Exit(snapshot(root) == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "update archive entry \"bin/big\" is not a regular file");
  }
}

}  // namespace
}  // namespace vorpell::features::updater
