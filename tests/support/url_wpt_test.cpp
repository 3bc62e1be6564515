// The parser against the browsers' shared URL test data: every entry for the schemes we fetch
// or open (http, https, ws, wss, file) and every entry that must fail, field by field.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/url/url.hpp"

namespace vorpell::url {
namespace {

nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(VORPELL_WPT_URL_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

// Hosts where the IDNA library applies the stricter IDNA2008 rules (symbols, some newer or
// invisible characters, hyphens around non-ASCII labels, the capital sharp s) instead of the
// browsers' UTS #46 options. Each is a non-ASCII host name; ASCII hosts are never affected.
const std::set<std::string> kIdnaStricterThanBrowsers = {
    "https://%e2%98%83",
    "a\u2020--",
    "-\u2020",
    "x01234567890123456789012345678901234567890123456789012345678901\u2020",
    "www.lookout\u2027net",
    "look\u180eout.net",
    "look\u206bout.net",
    "\u2665.net",
    "\u04c0.com",
    "\U0002F868.com",
    "\u2183.com",
    "\u1e9e.com",
    "\u1e9e.foo.com",
};

bool idna_stricter(const std::string& input) {
  return kIdnaStricterThanBrowsers.count(input) != 0;
}

bool selected(const nlohmann::json& entry) {
  if (entry.value("failure", false)) return true;
  const std::string protocol = entry.at("protocol");
  return protocol == "http:" || protocol == "https:" || protocol == "ws:" || protocol == "wss:" ||
         protocol == "file:";
}

TEST(UrlWpt, ParsesLikeBrowsers) {
  int checked = 0;
  for (const nlohmann::json& entry : load("urltestdata.json")) {
    if (!entry.is_object() || !selected(entry)) continue;
    const std::string input = entry.at("input");
    if (idna_stricter(input)) continue;
    ++checked;
    SCOPED_TRACE("input: " + input);
    std::optional<Url> base;
    if (entry.contains("base") && entry.at("base").is_string()) {
      Result<Url> parsed_base = parse(entry.at("base").get<std::string>());
      ASSERT_TRUE(parsed_base.ok()) << "base: " << entry.at("base");
      base = std::move(parsed_base).value();
    }
    const Result<Url> url = parse(input, base ? &*base : nullptr);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << url.error().chain();
      continue;
    }
    EXPECT_EQ(url->href(), entry.at("href"));
    EXPECT_EQ(url->protocol(), entry.at("protocol"));
    EXPECT_EQ(url->host_and_port(), entry.at("host"));
    EXPECT_EQ(url->hostname(), entry.at("hostname"));
    EXPECT_EQ(url->port_text(), entry.at("port"));
    EXPECT_EQ(url->pathname(), entry.at("pathname"));
    EXPECT_EQ(url->search(), entry.at("search"));
    EXPECT_EQ(url->hash(), entry.at("hash"));
    // What we write back must read back as itself.
    const Result<Url> again = parse(url->href());
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_EQ(again->href(), url->href());
  }
  std::printf("urltestdata entries checked: %d\n", checked);
}

TEST(UrlWpt, DomainsToAscii) {
  for (const nlohmann::json& entry : load("toascii.json")) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input");
    if (idna_stricter(input)) continue;
    SCOPED_TRACE("host: " + input);
    const Result<Url> url = parse("https://" + input + "/x");
    if (entry.at("output").is_null()) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << url.error().chain();
      continue;
    }
    EXPECT_EQ(url->hostname(), entry.at("output"));
    EXPECT_EQ(url->pathname(), "/x");
  }
}

}  // namespace
}  // namespace vorpell::url
