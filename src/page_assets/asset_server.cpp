#include "page_assets/asset_server.hpp"

#include <vector>

namespace vorpell::page_assets {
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
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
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
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  const std::size_t start = decoded.front() == '/' ? 1 : 0;
  return "/" + decoded.substr(start);
}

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
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    std::optional<std::string> body = table.get(candidate);
    if (!body) continue;
    AssetResponse response{candidate, std::move(*body), content_type_for(candidate), std::nullopt};
    if (ends_with(candidate, ".html")) {
      const std::vector<CspHash> hashes = table.csp_hashes(candidate);
      response.content_security_policy = policy_with_hashes(policy, hashes);
    }
    return response;
  }
  return std::nullopt;
}

}  // namespace vorpell::page_assets
