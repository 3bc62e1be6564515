/*
 * Builds the command line that starts a Windows package and, on other systems, sends update bytes
 * to the archive install under a chosen prefix. Install and recovery both pick the prefix through
 * install_root, so the same target leads both to the same journal.
 */
#include "features/updater/installer.hpp"

#include "features/updater/install_journal.hpp"
#include "features/updater/install_tree.hpp"

namespace vorpell::features::updater {

Result<InstallerLaunch> windows_installer_launch(const std::string& package_path,
                                                 std::string_view install_mode) {
  if (!package_path.ends_with(".msi")) {
    return Error("the Windows update is not a Windows Installer package (.msi)");
  }
  // The quotes keep a path with spaces in one argument: "C:\a b\v.msi" in passive mode gives /i
  // "C:\a b\v.msi" /passive. Any mode other than "passive" adds no switch and is not an error.
  std::string parameters = "/i \"" + package_path + "\"";
  if (install_mode == "passive") parameters += " /passive";
  return InstallerLaunch{"msiexec.exe", std::move(parameters)};
}

#if !defined(_WIN32)
namespace {

// Without a given prefix the update replaces the installation this program runs from.
Result<std::filesystem::path> install_root(const InstallTarget& target) {
  if (!target.root.empty()) return target.root;
  return running_install_root();
}

}  // namespace

Status install_update(std::string_view bytes, std::string_view /*download_url*/,
                      const InstallTarget& target) {
  VORPELL_TRY_ASSIGN(const std::filesystem::path root, install_root(target));
  return install_tree_archive(bytes, root);
}

Status finish_interrupted_update(const InstallTarget& target) {
  VORPELL_TRY_ASSIGN(const std::filesystem::path root, install_root(target));
  if (Status finished = finish_interrupted_install(root); !finished.ok()) {
    return std::move(finished).error().context("an interrupted update cannot be finished");
  }
  return {};
}
#endif

}  // namespace vorpell::features::updater
