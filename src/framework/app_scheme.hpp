// The application's own page scheme: addresses of the form app-scheme://localhost/<path>, served
// from an asset provider and nothing else.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_settings.hpp"

namespace vorpell::framework {

inline constexpr std::string_view kAppScheme = kPageScheme;
inline constexpr std::string_view kAppOrigin = kPageOrigin;

struct Asset {
  std::string bytes;
  std::string mime;
  // Sent as the Content-Security-Policy response header when present.
  std::optional<std::string> csp;
};

// Answers a request of the application's scheme, given the path of its address as requested
// ("/settings?tab=1"): which file that names, and what a path that names no file gets, are the
// provider's rules. None when it has nothing to serve.
using AssetProvider = std::function<std::optional<Asset>(std::string_view path)>;

// The address of a page of the application, e.g. "index.html".
std::string app_page_url(std::string_view page);

bool is_app_url(std::string_view url);

}  // namespace vorpell::framework
