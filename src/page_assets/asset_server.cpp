/*
 * Answers page requests from the asset table. An address is first reduced to a key, then a short
 * list of candidate keys is tried until the table yields a body. HTML bodies also get the caller's
 * policy, extended with the hashes the table holds for that document.
 */
#include "page_assets/asset_server.hpp"

#include <vector>

#include "support/url/percent.hpp"

namespace vorpell::page_assets {
namespace {

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string asset_key_for_url(std::string_view url) {
  std::string_view path = url;
  if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = url::percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  const std::size_t start = decoded.front() == '/' ? 1 : 0;
  return "/" + decoded.substr(start);
}

// Splits the policy into directives, extends them and joins them again. With one script hash H and
// one style hash S, "default-src 'self'; script-src 'self'" becomes "default-src 'self';
// script-src 'self' H; style-src S;".
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes) {
  std::vector<std::string> directives;
  while (!policy.empty()) {
    const std::size_t end = policy.find(';');
    const std::string_view directive = trim(policy.substr(0, end));
    if (!directive.empty()) directives.emplace_back(directive);
    policy.remove_prefix(end == std::string_view::npos ? policy.size() : end + 1);
  }
  for (const CspHash& hash : hashes) {
    const std::string_view name = hash.kind == HashKind::Script ? "script-src" : "style-src";
    bool added = false;
    for (std::string& directive : directives) {
      // The space after the name keeps "script-src-elem" from matching "script-src"; the bare name
      // matches a directive without sources.
      if (directive == name || directive.rfind(std::string(name) + " ", 0) == 0) {
        directive += " ";
        directive += hash.source;
        added = true;
        break;
      }
    }
    if (!added) directives.push_back(std::string(name) + " " + std::string(hash.source));
  }
  std::string joined;
  for (const std::string& directive : directives) {
    if (!joined.empty()) joined += "; ";
    joined += directive;
  }
  if (!joined.empty()) joined += ";";
  return joined;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view url,
                                         std::string_view policy) {
  const std::string key = asset_key_for_url(url);
  // For "/settings" this tries "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html".
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    std::optional<std::string> body = table.get(candidate);
    if (!body) continue;
    AssetResponse response{candidate, std::move(*body), content_type_for(candidate), std::nullopt};
    // Type and policy follow the candidate that answered, not the requested key, so a fallback
    // document is still served as HTML.
    if (candidate.ends_with(".html")) {
      const std::vector<CspHash> hashes = table.csp_hashes(candidate);
      response.content_security_policy = policy_with_hashes(policy, hashes);
    }
    return response;
  }
  return std::nullopt;
}

}  // namespace vorpell::page_assets
