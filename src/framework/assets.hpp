// The application's own page scheme: addresses of the form app-scheme://localhost/<path>, served
// from an asset provider and nothing else.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpell::framework {

inline constexpr std::string_view kAppScheme = "vorpell";
inline constexpr std::string_view kAppOrigin = "vorpell://localhost";

struct Asset {
  std::string bytes;
  std::string mime;
  // Sent as the Content-Security-Policy response header when present.
  std::optional<std::string> csp;
};

// Looks up one key ("/index.html", "/assets/app.js"); none when there is no such asset.
using AssetProvider = std::function<std::optional<Asset>(std::string_view key)>;

// The asset key for the path of a requested address: the query and fragment cut off, one
// trailing "/" dropped, percent-decoded; an empty path is "index.html".
std::string asset_key_for_path(std::string_view path);

// The keys tried in order for a request, so that a path that names no file yields the document.
std::vector<std::string> asset_candidates(const std::string& key);

// The address of a page of the application, e.g. "index.html".
std::string app_page_url(std::string_view page);

bool is_app_url(std::string_view url);

}  // namespace vorpell::framework
