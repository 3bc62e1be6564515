#include "support/semver.hpp"

#include <gtest/gtest.h>

namespace vorpell {
namespace {

TEST(SemanticVersion, PrecedenceFollowsTheSemanticVersioningOrder) {
  // Each entry ranks strictly below the next.
  const char* ordered[] = {
      "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.1",        "1.2.0-rc.1",    "1.2.0",
      "1.2.1",      "1.10.0",       "2.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto lower = parse_semantic_version(ordered[i]);
    const auto higher = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(lower.ok() && higher.ok()) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata plays no part.
  EXPECT_TRUE(compare_precedence(*parse_semantic_version("1.2.0+build.7"),
                                 *parse_semantic_version("1.2.0")) == 0);
}

TEST(SemanticVersion, RefusesWhatIsNotASemanticVersion) {
  for (const char* text : {"", "1.2", "1.2.0.0", "01.2.0", "1.2.x", "v1.2.0", "1.2.0-", "1.2.0-01",
                           "1.2.0-a..b", "1.2.0+", "1.2.0 "}) {
    EXPECT_FALSE(parse_semantic_version(text).ok()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vorpell
