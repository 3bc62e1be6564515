// How a request of the web view on the program's own scheme is answered from the asset table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "page_assets/asset_table.hpp"

namespace vorpell::page_assets {

struct AssetResponse {
  std::string key;  // the asset that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // for HTML documents
};

// The table key for a requested address: its path without query, fragment and one trailing "/",
// percent-decoded; an empty path names "/index.html".
[[nodiscard]] std::string asset_key_for_url(std::string_view url);

// `policy` with every script hash added to "script-src" and every style hash to "style-src".
[[nodiscard]] std::string policy_with_hashes(std::string_view policy,
                                             std::span<const CspHash> hashes);

// Answers `url`: the asset for its key, else the key + ".html", the key + "/index.html", and
// last "/index.html", so every path that names no file gets the document. None only when even
// the document is missing.
[[nodiscard]] std::optional<AssetResponse> serve_asset(const AssetTable& table,
                                                       std::string_view url,
                                                       std::string_view policy);

}  // namespace vorpell::page_assets
