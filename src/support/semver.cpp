/*
 * Parses version texts and ranks the results. Parsing peels a text from the right: build text
 * after the first "+", then pre-release identifiers after the first "-", and what is left must be
 * three numbers. The comparison relies on what parsing enforced, above all the absence of leading
 * zeros, to rank numeric identifiers without converting them.
 */
#include "support/semver.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vorpell {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses before writing, so `out` keeps its value on failure. Nineteen digits stay below 10^19,
// which a 64-bit unsigned integer still holds, so the loop cannot overflow.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are not allowed in numeric parts.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = 0;
  for (char c : s) out = out * 10 + static_cast<std::uint64_t>(c - '0');
  return true;
}

// Gives one part more than there are separators, so "a..b" has an empty middle part and empty text
// gives one empty part; the callers' checks refuse those. The parts are views into `s`.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(separator, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return Error(fmt::format("invalid version \"{}\"", text)); };
  SemanticVersion version;
  std::string_view rest = text;
  // "+" is cut off first because build text may contain "-": in "1.0.0+a-b" there is no
  // pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view part : split(build, '.')) {
      if (!is_identifier(part)) return invalid();
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first "-" separates; later ones belong to identifiers, so "1.0.0-x-y" has the single
  // identifier "x-y".
  if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(minus + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
        return invalid();
      }
      version.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, minus);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) ||
      !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so the version with the empty list, the release, comes out
    // greater; two releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = is_digits(x);
    const bool y_number = is_digits(y);
    // Compared as text, since parsing sets no digit limit on these: "9" ranks below "10" by
    // length, and at equal length byte order is numeric order.
    if (x_number && y_number) {
      // No leading zeros, so the longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (x_number != y_number) {
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vorpell
