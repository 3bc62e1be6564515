/*
 * Turns a requested path into an asset key, and that key into the list of keys to try, ending with
 * the main document. Query, fragment and trailing slash go before decoding, so an encoded "?"
 * stays part of the name. Page addresses are built and recognised here too.
 */
#include "framework/assets.hpp"

#include <fmt/format.h>

namespace vorpell::framework {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside text: "%41" becomes "A", while "%4" or "%zz" is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string asset_key_for_path(std::string_view path) {
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  // decoded is not empty here, so front() is valid; "/app.js" and "app.js" both give "/app.js".
  if (decoded.front() == '/') decoded.erase(0, 1);
  return "/" + decoded;
}

// For "/settings": "/settings", "/settings.html", "/settings/index.html", "/index.html".
std::vector<std::string> asset_candidates(const std::string& key) {
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::string app_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

bool is_app_url(std::string_view url) {
  const std::string prefix = fmt::format("{}:", kAppScheme);
  if (url.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace vorpell::framework
