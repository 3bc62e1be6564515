#include "features/updater/install_tree.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/tar_writer.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;

std::string make_tar(const TempDir& dir, const std::vector<std::string>& entries) {
  EXPECT_EQ(write_tar(dir / "made.tar.gz", entries), 0);
  return read_file(dir / "made.tar.gz");
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every name in the tree with its content ("/" for folders), to compare whole trees.
std::map<std::string, std::string> snapshot(const fs::path& root) {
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
  ASSERT_EQ(
      run_quietly(fmt::format("tar -C {} -czf {} .", quoted(next), quoted(dir / "next.tar.gz"))),
      0);

  const Status installed = install_tree_archive(read_file(dir / "next.tar.gz"), root);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();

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
      {"backslash", "file|bin\\evil|x"},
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
  ASSERT_TRUE(install_tree_archive(good, dir / "scratch").ok());

  for (const std::string& archive :
       {std::string("not an archive at all"), good.substr(0, good.size() / 2), std::string()}) {
    EXPECT_FALSE(install_tree_archive(archive, root).ok());
    EXPECT_EQ(snapshot(root), before);
  }
}

}  // namespace
}  // namespace vorpell::features::updater
