/*
 * Checks the msiexec command line built from a package path and a mode, and that an .exe path is
 * refused.
 */
#include "features/updater/installer.hpp"

#include <gtest/gtest.h>

namespace vorpell::features::updater {
namespace {

TEST(WindowsInstaller, RunsThePackageThroughMsiexecInPassiveMode) {
  const auto launch =
      windows_installer_launch(R"(C:\Temp\vorpell-update\Vorpell_1.3.0_x64.msi)", "passive");
  ASSERT_TRUE(launch.ok()) << launch.error().chain();
  EXPECT_EQ(launch->program, "msiexec.exe");
  // The quotes keep a path with spaces together as one argument.
  EXPECT_EQ(launch->parameters, R"(/i "C:\Temp\vorpell-update\Vorpell_1.3.0_x64.msi" /passive)");

  EXPECT_FALSE(windows_installer_launch(R"(C:\Temp\setup.exe)", "passive").ok());
}

}  // namespace
}  // namespace vorpell::features::updater
