// The start-at-login entry under a private XDG_CONFIG_HOME, read back the way the desktop reads it.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/autostart.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::framework {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // A real executable at a path with characters that an Exec line must quote.
  fs::path program(const std::string& name) {
    const fs::path path = root_ / "bin dir" / name;
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/true", path, fs::copy_options::overwrite_existing);
    return path;
  }
  vorpell::testing::TempDir folder_{"vorpell-autostart"};
  fs::path root_;
};

TEST_F(AutostartTest, EntryStartsTheExecutableAndComesAndGoes) {
  const std::vector<std::string> names = {"vorpell",     "with space", "q\"uote", "dollar$HOME",
                                          "back\\slash", "percent%f",  "tick`x`"};
  for (const auto& name : names) {
    const fs::path executable = program(name);
    AutoLaunch launch("Vorpell", executable);
    EXPECT_FALSE(*launch.is_enabled()) << name;
    ASSERT_TRUE(launch.enable().ok()) << name;
    ASSERT_TRUE(*launch.is_enabled()) << name;

    const fs::path entry = root_ / "config" / "autostart" / "Vorpell.desktop";
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) << name;
    gchar* app_name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    EXPECT_STREQ(app_name, "Vorpell");
    // The Exec line as a launcher reads it: "%%" is a literal "%", the rest is quoted words.
    std::string unescaped;
    for (std::size_t i = 0; exec != nullptr && exec[i] != '\0'; ++i) {
      unescaped.push_back(exec[i]);
      if (exec[i] == '%' && exec[i + 1] == '%') ++i;
    }
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) << name;
    EXPECT_EQ(argc, 1) << name;
    EXPECT_EQ(std::string(argv[0]), executable.string()) << name;
    g_strfreev(argv);
    g_free(exec);
    g_free(app_name);
    g_key_file_free(file);

    ASSERT_TRUE(launch.disable().ok());
    EXPECT_FALSE(*launch.is_enabled());
    EXPECT_TRUE(launch.disable().ok()) << "turning off twice is fine";
  }
}

TEST_F(AutostartTest, FailuresAreReportedAsText) {
  // The autostart folder's place is taken by a file.
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "not a folder";
  AutoLaunch launch("Vorpell", program("vorpell"));
  auto status = launch.enable();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().outer().find("failed to create the autostart folder"), std::string::npos)
      << status.error().outer();
}

}  // namespace
}  // namespace vorpell::framework
