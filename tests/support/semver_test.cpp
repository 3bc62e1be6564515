#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vorpell {
namespace {

TEST(SemanticVersion, ParsesCoreAndLabels) {
  EXPECT_EQ(*parse_semantic_version("10.0.3-beta.1+ci7"),
            (SemanticVersion{10, 0, 3, {"beta", "1"}, "ci7"}));
  EXPECT_EQ(*parse_semantic_version("1.2.0"), (SemanticVersion{1, 2, 0, {}, ""}));
  EXPECT_EQ(*parse_semantic_version("1.2.0-rc-1.x-y+build.7-a"),
            (SemanticVersion{1, 2, 0, {"rc-1", "x-y"}, "build.7-a"}));
  EXPECT_EQ(*parse_semantic_version("9999999999999999999.0.0"),
            (SemanticVersion{9999999999999999999U, 0, 0, {}, ""}));
  EXPECT_EQ(parse_semantic_version("1.2").error().chain(), "invalid version \"1.2\"");
}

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
                           "1.2.0-a..b", "1.2.0+", "1.2.0 ", "1..0", "-1.2.0"}) {
    EXPECT_FALSE(parse_semantic_version(text).ok()) << '"' << text << '"';
  }
}

// The application's version and the updater's had a parser each until they shared this one. The
// updater's was strict; the application's only checked the three numbers and took anything
// non-empty after "-" and "+", with numbers up to the largest 64-bit value. These are the texts
// on which the two disagreed; the strict answer is kept, since the application's only input, the
// built-in configuration's "1.2.0", also goes through the updater as the running version.
TEST(SemanticVersion, RefusesWhatOnlyTheApplicationsOwnParserTook) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"1.2.0-01", "a numeric pre-release identifier with a leading zero"},
      {"1.2.0-a..b", "an empty pre-release identifier"},
      {"1.2.0-.", "empty pre-release identifiers only"},
      {"1.2.0-rc.", "a trailing empty pre-release identifier"},
      {"1.2.0-beta_1", "a pre-release character outside [0-9A-Za-z-]"},
      {"1.2.0-r\xC3\xA9", "a pre-release identifier outside ASCII"},
      {"1.2.0-rc 1", "a space in the pre-release"},
      {"1.2.0+a..b", "an empty build identifier"},
      {"1.2.0+.", "empty build identifiers only"},
      {"1.2.0+ci_7", "a build character outside [0-9A-Za-z-]"},
      {"1.2.0+a+b", "a second \"+\" in the build"},
      {"1.2.0+r\xC3\xA9", "a build character outside ASCII"},
      {"1.2.0-00", "a numeric pre-release identifier of two zeros"},
      {"18446744073709551615.0.0", "a 20-digit number (the largest 64-bit value)"},
      {"1.10000000000000000000.0", "a 20-digit number within the 64-bit range"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_semantic_version(c.text).ok()) << '"' << c.text << "\": " << c.why;
  }
}

}  // namespace
}  // namespace vorpell
