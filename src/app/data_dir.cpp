/*
 * Resolves the per-user data folder, from the shell on Windows and from environment variables
 * elsewhere, and derives the program's own folder by appending the application identifier.
 */
#include "app/data_dir.hpp"

#include <cstdlib>

#include "app/app_config_document.hpp"

#ifdef _WIN32
#include <windows.h>
// The shell headers need the declarations of windows.h before them.
#include <fmt/format.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#endif

namespace vorpell::app {

Result<std::filesystem::path> data_dir() {
#ifdef _WIN32
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    // The buffer is the caller's to free even when the call fails; CoTaskMemFree accepts null.
    CoTaskMemFree(folder);
    return Error(
        fmt::format("cannot resolve the roaming application-data folder (HRESULT {:#010x})",
                    static_cast<unsigned long>(result)));
  }
  // The path copies the text, so the shell's buffer can be freed before returning.
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
#else
  // The XDG rule: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    std::filesystem::path path(xdg);
    // An empty or relative value, such as "data", is not an error: the lookup falls through to
    // HOME.
    if (path.is_absolute()) return path;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return Error("cannot resolve the user data folder: neither XDG_DATA_HOME nor HOME is set");
#endif
}

Result<std::filesystem::path> app_data_dir() {
  VORPELL_TRY_ASSIGN(std::filesystem::path base, data_dir());
  return base / kAppIdentifier;
}

}  // namespace vorpell::app
