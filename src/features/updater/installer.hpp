// Installing a verified update on this platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "features/updater/manifest.hpp"
#include "support/error.hpp"

namespace vorpell::features::updater {

struct InstallTarget {
  // Linux: the install prefix whose files the update replaces; empty means the prefix of the
  // running program.
  std::filesystem::path root;
  // Windows: how the installer runs; "passive" shows progress and asks nothing.
  std::string windows_install_mode = "passive";
  // The processor whose releases are installed: this build's.
  std::string architecture{build_architecture()};
};

// How a downloaded Windows installer is started: the program the shell opens and its arguments.
struct InstallerLaunch {
  std::string program;
  std::string parameters;
};
// The Windows update is a Windows Installer package, run by msiexec in the given mode.
Result<InstallerLaunch> windows_installer_launch(const std::string& package_path,
                                                 std::string_view install_mode);

// Installs the verified update bytes. On Windows a successful start of the installer ends the
// process with exit code 0 and never returns. On Linux the files are replaced all or nothing.
Status install_update(std::string_view bytes, std::string_view download_url,
                      const InstallTarget& target);

// Run once at each start, before looking for updates: on Linux an install that a crash or a kill
// interrupted is finished or undone, so the prefix holds one whole version. The Windows installer
// keeps its own journal; there this does nothing.
Status finish_interrupted_update(const InstallTarget& target);

}  // namespace vorpell::features::updater
