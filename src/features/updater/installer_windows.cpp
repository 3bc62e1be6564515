// Windows: the update is an installer package that the shell starts; this process then ends so
// the installer can replace its files.
#if defined(_WIN32)

#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include <string>

#include "features/updater/installer.hpp"
#include "support/file_io.hpp"
#include "support/os_error.hpp"

namespace vorpell::features::updater {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The last path segment of the download address, reduced to safe characters.
std::string package_file_name(std::string_view url) {
  const std::size_t query = url.find_first_of("?#");
  url = url.substr(0, query);
  const std::size_t slash = url.rfind('/');
  std::string name;
  for (char c : url.substr(slash == std::string_view::npos ? 0 : slash + 1)) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    name += safe ? c : '_';
  }
  if (name.empty() || name.front() == '.') name = "vorpell-update" + name;
  return name;
}

}  // namespace

Status install_update(std::string_view bytes, std::string_view download_url,
                      const InstallTarget& target) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
  if (temp_length == 0 || temp_length > MAX_PATH) {
    return Error(os_error_text("cannot find the temporary folder", GetLastError()));
  }
  const std::filesystem::path package =
      std::filesystem::path(temp) / "vorpell-update" / package_file_name(download_url);

  VORPELL_TRY_ASSIGN(const InstallerLaunch launch,
                     windows_installer_launch(package.string(), target.windows_install_mode));

  // Packages of earlier attempts, finished or not, are of no further use.
  std::error_code error;
  std::filesystem::remove_all(package.parent_path(), error);
  std::filesystem::create_directories(package.parent_path(), error);
  if (error)
    return Error("cannot create " + package.parent_path().string() + ": " + error.message());
  // Written beside and renamed into place, so the installer never sees half a package.
  std::filesystem::path partial = package;
  partial += ".part";
  if (const auto failed =
          replace_file_contents(package, bytes, partial, TemporaryOnFailure::kRemove)) {
    return Error("cannot write the installer to " + package.string() + ": " +
                 os_error(failed->code).chain());
  }

  const std::wstring program = widen(launch.program);
  const std::wstring parameters = widen(launch.parameters);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
  if (result <= 32) {
    return Error("failed to start the installer (shell error " + std::to_string(result) + ")");
  }
  // The installer replaces this program's files, so it must not keep running.
  ExitProcess(0);
}

Status finish_interrupted_update(const InstallTarget& /*target*/) {
  return {};
}

}  // namespace vorpell::features::updater

#endif
