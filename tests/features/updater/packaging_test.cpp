#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "features/updater/install_tree.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;

// The update artifact that packaging makes must be one the updater installs: a tree relative to
// the install prefix, holding the same files as the Debian package.
TEST(Packaging, TheUpdateArtifactInstallsTheTreeOfTheDebianPackage) {
  TempDir dir;
  ASSERT_EQ(run_quietly(fmt::format("{} -G 'DEB;TGZ' --config {} -B {}", VORPELL_CPACK_COMMAND,
                                    quoted(fs::path(VORPELL_BINARY_DIR) / "CPackConfig.cmake"),
                                    quoted(dir / "out"))),
            0);
  fs::path artifact;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tar.gz")) artifact = entry.path();
    if (name.ends_with(".deb")) deb = entry.path();
  }
  ASSERT_FALSE(artifact.empty());
  ASSERT_FALSE(deb.empty());
  EXPECT_EQ(artifact.filename().string().rfind("vorpell-1.2.0-linux-", 0), 0u) << artifact;

  const fs::path root = dir / "prefix";
  const Status installed = install_tree_archive(read_file(artifact), root);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_EQ(read_file(root / "share" / "applications" / "vorpell.desktop"),
            read_file(fs::path(VORPELL_SOURCE_DIR) / "packaging" / "vorpell.desktop"));

  ASSERT_EQ(run_quietly(fmt::format("dpkg-deb -x {} {}", quoted(deb), quoted(dir / "deb"))), 0);
  ASSERT_EQ(run_quietly(fmt::format("dpkg-deb -e {} {}", quoted(deb), quoted(dir / "control"))), 0);
  const std::string control = read_file(dir / "control" / "control");
  EXPECT_NE(control.find("Package: vorpell\n"), std::string::npos) << control;
  EXPECT_NE(control.find("Version: 1.2.0\n"), std::string::npos) << control;
  // Every file of the Debian package under /usr is in the update, with the same content.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "deb" / "usr")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), dir / "deb" / "usr");
    EXPECT_EQ(read_file(root / relative), read_file(entry.path())) << relative;
    if (relative == fs::path("bin") / "vorpell") {
      EXPECT_TRUE((fs::status(root / relative).permissions() & fs::perms::owner_exec) !=
                  fs::perms::none);
    }
  }
}

}  // namespace
}  // namespace vorpell::features::updater
