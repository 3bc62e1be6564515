/*
 * Decides by scheme, host and path whether an address may be downloaded from or opened, and
 * derives a pack's folder name from it. Both validators demand HTTPS, then choose the path rule by
 * host, and a host that matches none of the configured ones is refused. Host, owner and repository
 * names compare without regard to ASCII case, while "packs" and ".tar" must match exactly.
 */
#include "commands/fetch/address_rules.hpp"

namespace vorpell::commands::fetch {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z ('A' is 65, 'a' is 97), so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool host_is(const url::Url& address, const std::string& host) {
  // An address without a host matches nothing.
  return address.host && iequals(*address.host, host);
}

// Segments as written in the address; an address with an opaque path has none, and an empty
// hierarchical path has one empty segment.
const std::vector<std::string>& segments(const url::Url& address) {
  // Static, because the function returns references that must outlive the call.
  static const std::vector<std::string> kNone;
  static const std::vector<std::string> kOneEmpty{""};
  if (address.has_opaque_path) return kNone;
  return address.path.empty() ? kOneEmpty : address.path;
}

bool names_official_repository(const url::Url& address, const OfficialSources& sources) {
  const std::vector<std::string>& path = segments(address);
  // Only the first two segments are compared; anything may follow them. The size check comes first
  // so that path[1] exists.
  return path.size() >= 2 && iequals(path[0], sources.owner) &&
         iequals(path[1], sources.repository);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Status validate_download_url(const url::Url& address, const OfficialSources& sources) {
  if (address.scheme != "https") return Error("sound downloads must use HTTPS URLs");
  if (host_is(address, sources.raw_host)) {
    if (!names_official_repository(address, sources)) {
      return Error("sound downloads must come from the official repository");
    }
  } else if (host_is(address, sources.web_host) || host_is(address, sources.www_host) ||
             host_is(address, sources.content_host)) {
    const std::vector<std::string>& path = segments(address);
    // The first segment must be exactly "packs": "/packs/a.tar" passes, "/Packs/a.tar" does not.
    if (path.empty() || path[0] != "packs") {
      return Error("sound downloads must come from the official pack path");
    }
  } else {
    return Error("sound downloads must come from an official Vorpell source");
  }
  // Applies to all accepted hosts. An opaque path has no last segment, and an empty last segment
  // fails as well.
  const std::optional<std::string> last = last_path_segment(address);
  if (!last || !ends_with(*last, ".tar")) return Error("sound downloads must be .tar archives");
  return {};
}

Result<url::Url> validate_external_url(std::string_view text, const OfficialSources& sources) {
  Result<url::Url> parsed = url::parse(text);
  if (!parsed.ok()) return std::move(parsed).error().context("invalid external URL");
  url::Url address = std::move(parsed).value();
  if (address.scheme != "https") return Error("external links must use HTTPS");
  // These two hosts are accepted with any path; the code host below is limited to one repository.
  if (host_is(address, sources.web_host) || host_is(address, sources.www_host)) return address;
  if (host_is(address, sources.code_host)) {
    if (!names_official_repository(address, sources)) {
      return Error("GitHub links must point to the official repository");
    }
    return address;
  }
  return Error("external link host is not allowed");
}

std::optional<std::string> last_path_segment(const url::Url& address) {
  if (address.has_opaque_path) return std::nullopt;
  // With opaque paths gone, segments() returns at least one element, so back() is valid.
  return segments(address).back();
}

Result<std::string> pack_name_from_url(const url::Url& address) {
  std::string name = "Unknown";
  const std::optional<std::string> last = last_path_segment(address);
  // "cream.tar" gives "cream". A bare ".tar" would leave an empty name, so it keeps "Unknown".
  if (last && ends_with(*last, ".tar") && last->size() > 4) {
    name = last->substr(0, last->size() - 4);
  }
  // Removing the suffix can itself produce a dot name: "...tar" becomes "..", which would point at
  // the parent folder. Backslash and colon are refused because Windows reads them as a separator
  // and a drive or stream mark.
  if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    return Error("sound pack name must be a plain folder name");
  }
  return name;
}

}  // namespace vorpell::commands::fetch
