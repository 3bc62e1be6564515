/*
 * Joins page names to the application's origin, and tells by the scheme alone whether an address
 * is the application's own.
 */
#include "framework/app_scheme.hpp"

#include <fmt/format.h>

namespace vorpell::framework {

std::string app_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

bool is_app_url(std::string_view url) {
  const std::string prefix = fmt::format("{}:", kAppScheme);
  if (url.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = url[i];
    // Only url is folded, so kAppScheme itself must be lower case.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace vorpell::framework
