/*
 * Checks the address rules for pack downloads and external links against tables that pair an
 * address with the exact message expected, or none when it is accepted. Download and pack name
 * checks take an address that parsed() has already turned into a URL, while the link check takes
 * raw text because parsing is part of its verdict. Refusals are matched on the outermost message,
 * so an address that breaks two rules also fixes which rule is applied first.
 */
#include "commands/fetch/address_rules.hpp"

#include <gtest/gtest.h>

namespace vorpell::commands::fetch {
namespace {

// Default values, which the vorpell.app and vorpell/Vorpell addresses in the tables depend on.
const OfficialSources kSources;

// The text must parse: EXPECT_TRUE records a failure but does not return, and the result is
// dereferenced next.
url::Url parsed(const std::string& text) {
  Result<url::Url> url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return *url;
}

struct RuleCase {
  const char* address;
  const char* error;  // nullptr: accepted
};

TEST(DownloadRules, JudgeSchemeHostAndPath) {
  const RuleCase cases[] = {
      {"https://vorpell.app/packs/a.tar", nullptr},
      {"https://WWW.Vorpell.app/packs/deep/a.tar", nullptr},
      {"https://cdn.vorpell.app/packs/a.tar", nullptr},
      {"https://user:pw@vorpell.app:8443/packs/a.tar?x=1#f", nullptr},
      {"https://raw.githubusercontent.com/VORPELL/vorpell/main/packs/a.tar", nullptr},
      {"http://vorpell.app/packs/a.tar", "sound downloads must use HTTPS URLs"},
      {"ftp://vorpell.app/packs/a.tar", "sound downloads must use HTTPS URLs"},
      {"https://raw.githubusercontent.com/vorpell/a.tar",
       "sound downloads must come from the official repository"},
      {"https://raw.githubusercontent.com/other/Vorpell/a.tar",
       "sound downloads must come from the official repository"},
      {"https://vorpell.app/PACKS/a.tar", "sound downloads must come from the official pack path"},
      {"https://vorpell.app", "sound downloads must come from the official pack path"},
      {"https://vorpell.app/a.tar", "sound downloads must come from the official pack path"},
      {"https://github.com/vorpell/Vorpell/a.tar",
       "sound downloads must come from an official Vorpell source"},
      {"https://vorpell.app.evil.test/packs/a.tar",
       "sound downloads must come from an official Vorpell source"},
      {"https://127.0.0.1/packs/a.tar",
       "sound downloads must come from an official Vorpell source"},
      {"https://vorpell.app/packs/a.TAR", "sound downloads must be .tar archives"},
      {"https://vorpell.app/packs/a.tar/", "sound downloads must be .tar archives"},
      {"https://vorpell.app/packs/a.tar.gz", "sound downloads must be .tar archives"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.address);
    const Status verdict = validate_download_url(parsed(c.address), kSources);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the check fails, which is when there is an error
      // to read.
      EXPECT_TRUE(verdict.ok()) << verdict.error().chain();
    } else {
      // Leaves the whole test at an unexpected acceptance, since error() is read next; later rows
      // then do not run.
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().outer(), c.error);
    }
  }
}

TEST(DownloadRules, FollowConfiguredSources) {
  OfficialSources other;
  // The capital shows that letter case in the configured host does not matter either. Setting a
  // host replaces the default, so vorpell.app is refused below.
  other.web_host = "Example.org";
  other.owner = "someone";
  EXPECT_TRUE(validate_download_url(parsed("https://example.org/packs/a.tar"), other).ok());
  EXPECT_FALSE(validate_download_url(parsed("https://vorpell.app/packs/a.tar"), other).ok());
  EXPECT_TRUE(validate_download_url(
                  parsed("https://raw.githubusercontent.com/someone/Vorpell/a.tar"), other)
                  .ok());
}

TEST(LinkRules, AllowOnlyTheWebHostAndTheRepository) {
  // The hosts differ from the download rules: github.com is accepted here, while the cdn and raw
  // hosts are not. "/relative" fails to parse because it has no base, whereas
  // "javascript:alert(1)" parses and is stopped by its scheme.
  const RuleCase cases[] = {
      {"https://vorpell.app/", nullptr},
      {"https://www.vorpell.app/updates?x#y", nullptr},
      {"https://github.com/Vorpell/VORPELL/issues", nullptr},
      {"https://github.com/vorpell/Vorpell", nullptr},
      {"not a url", "invalid external URL"},
      {"/relative", "invalid external URL"},
      {"http://vorpell.app/", "external links must use HTTPS"},
      {"javascript:alert(1)", "external links must use HTTPS"},
      {"https://github.com", "GitHub links must point to the official repository"},
      {"https://github.com/vorpell", "GitHub links must point to the official repository"},
      {"https://github.com/other/Vorpell", "GitHub links must point to the official repository"},
      {"https://cdn.vorpell.app/", "external link host is not allowed"},
      {"https://raw.githubusercontent.com/vorpell/Vorpell/x", "external link host is not allowed"},
      {"https://evil.test/", "external link host is not allowed"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<url::Url> verdict = validate_external_url(c.address, kSources);
    if (c.error == nullptr) {
      EXPECT_TRUE(verdict.ok()) << verdict.error().chain();
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().outer(), c.error);
    }
  }
  // The parse failure keeps the parser's reason as its cause.
  EXPECT_NE(validate_external_url("https://[::1", kSources).error().cause(), nullptr);
}

// The caller gets the rewritten address: outer spaces go, scheme and host become lower case,
// "/a/../b c" becomes "/b%20c" and the query's space becomes %20.
TEST(LinkRules, HandOnTheNormalisedAddress) {
  const Result<url::Url> link =
      validate_external_url("  HTTPS://WWW.Vorpell.APP/a/../b c?q r#f ", kSources);
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->href(), "https://www.vorpell.app/b%20c?q%20r#f");
}

TEST(PackNames, ComeFromTheLastSegment) {
  struct NameCase {
    const char* address;
    const char* name;  // nullptr: refused
  };
  // Only the final ".tar" is removed, and percent escapes stay encoded. ".tar" leaves nothing and
  // gives "Unknown", which is a success, while "..tar" leaves "." and "...tar" leaves "..", which
  // are refused. A raw backslash is parsed as a slash, so "a\b.tar" is named "b".
  const NameCase cases[] = {
      {"https://vorpell.app/packs/Cream.tar", "Cream"},
      {"https://vorpell.app/packs/My%20Pack.tar", "My%20Pack"},
      {"https://vorpell.app/packs/My Pack.tar", "My%20Pack"},
      {"https://vorpell.app/packs/a.b.tar", "a.b"},
      {"https://vorpell.app/packs/.tar", "Unknown"},
      {"https://vorpell.app/packs/a.zip", "Unknown"},
      {"https://vorpell.app/packs/", "Unknown"},
      {"https://vorpell.app/packs/..tar", nullptr},
      {"https://vorpell.app/packs/...tar", nullptr},
      {"https://vorpell.app/packs/a%5Cb:c.tar", nullptr},
      {"https://vorpell.app/packs/a\\b.tar", "b"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<std::string> name = pack_name_from_url(parsed(c.address));
    if (c.name == nullptr) {
      EXPECT_FALSE(name.ok()) << *name;
    } else {
      ASSERT_TRUE(name.ok()) << name.error().chain();
      EXPECT_EQ(*name, c.name);
    }
  }
  // An address without path segments gives nullopt, distinct from the empty last segment after a
  // trailing slash.
  EXPECT_EQ(last_path_segment(parsed("mailto:someone@example.org")), std::nullopt);
  EXPECT_EQ(last_path_segment(parsed("https://vorpell.app/packs/")), "");
}

}  // namespace
}  // namespace vorpell::commands::fetch
