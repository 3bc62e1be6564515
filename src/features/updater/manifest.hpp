// The update manifest that the release endpoints serve.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::features::updater {

struct PlatformRelease {
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;
};

// {"version", "notes", "pub_date", "platforms": {"<os>-<arch>": {"url", "signature"}}}
Result<UpdateManifest> parse_manifest(std::string_view json);

// The processor this program was built for, as release names spell it: "x86_64", "aarch64", or
// the usual name of any other ("riscv64", "i686", ...).
std::string_view build_architecture();

// The manifest key of this system's releases for processor `architecture`, e.g. "linux-x86_64";
// none for a processor that no release is made for, whose program must not take another's.
std::optional<std::string> platform_key(std::string_view architecture);

// The key of this build's releases: platform_key(build_architecture()).
std::optional<std::string> current_platform_key();

// The name of the release file that installs as `version` of package `package_name` on the
// platform `platform_key`: "<package>-<version>-<platform key>" with ".tar.gz" (the install tree)
// on Linux and ".msi" (the Windows Installer package) on Windows, e.g.
// "vorpell-1.3.0-linux-x86_64.tar.gz". The release signs this name, so a file built for another
// platform or version is never installed here.
std::string release_artifact_name(std::string_view package_name, std::string_view version,
                                  std::string_view platform_key);

}  // namespace vorpell::features::updater
