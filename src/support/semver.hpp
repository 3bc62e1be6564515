// Semantic versions (semver.org 2.0.0): the program's own version and the versions that update
// manifests offer, compared by their precedence so that an update is offered only when its
// version ranks above the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell {

// MAJOR.MINOR.PATCH with optional pre-release identifiers and build text.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::string build;                     // after "+"; plays no part in precedence

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// The strict grammar: three numbers without leading zeros (at most 19 digits each); after "-"
// identifiers of [0-9A-Za-z-], none empty, numeric ones without leading zeros; after "+" the
// same without the zero rule. Anything else fails with `invalid version "{text}"`.
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: major, minor, patch; then a version with a pre-release ranks below the same version
// without one; pre-release identifiers compare numerically when both are numbers, numbers rank
// below words, words compare by bytes, and a longer list wins when all shared ones are equal.
[[nodiscard]] std::strong_ordering compare_precedence(const SemanticVersion& a,
                                                      const SemanticVersion& b);

}  // namespace vorpell
