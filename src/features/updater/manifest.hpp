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

// The manifest key of the platform this program was built for, e.g. "linux-x86_64".
std::string_view current_platform_key();

}  // namespace vorpell::features::updater
