// Semantic versions, compared by their precedence: an update is offered only when its version
// ranks above the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::features::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::string build;                     // after "+"; plays no part in precedence

  static Result<SemVer> parse(std::string_view text);
};

// Precedence: major, minor, patch; then a version with a pre-release ranks below the same version
// without one; pre-release identifiers compare numerically when both are numbers, numbers rank
// below words, words compare by bytes, and a longer list wins when all shared ones are equal.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vorpell::features::updater
