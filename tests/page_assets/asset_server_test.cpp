/*
 * Checks the table of compressed page files and the answers built from it. find() gives the stored
 * entry for an exact key and get() its unpacked content, while serve_asset() turns an address into
 * a key, falls back to /index.html and adds script and style hashes to the policy of HTML answers.
 * The expected content is read from the same page folder, so the tests compare against the real
 * files.
 */
#include "page_assets/asset_server.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "test_page_assets.hpp"
#include "testing/files.hpp"

namespace vorpell::page_assets {
namespace {

const std::filesystem::path kPage = VORPELL_TEST_PAGE_DIR;
// The single quotes belong to the value, as a policy writes hash sources in them. A SHA-256 covers
// every byte, so an edit to the hashed script means a new value here.
constexpr const char* kBundleHash = "'sha256-JRKbGp8YGCU3/w+RudbSJnRg17bnd4rgaUVgqx62E9c='";

TEST(AssetTable, StoresEveryFileAsABrotliStreamWithTheScriptHashes) {
  const AssetTable table = test_page_assets();
  for (const char* key :
       {"/index.html", "/assets/index-T3st.js", "/assets/index-T3st.css", "/extra/inline.html"}) {
    const EmbeddedAsset* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    // The stream header's window-size bits: 22.
    ASSERT_FALSE(asset->data.empty());
    // Read from the lowest bit, 0x0B is a 1 followed by three bits holding 5, and Brotli counts
    // the window from 17: 17 + 5 = 22.
    EXPECT_EQ(asset->data[0] & 0x0F, 0x0B) << key;
    // Keys start with a slash, which must go: joining an absolute path would replace kPage
    // altogether.
    EXPECT_EQ(table.get(key), testing::read_file(kPage / std::string(key).substr(1))) << key;
  }
  // The table itself completes no names; adding ".html" is left to serve_asset, as the
  // /extra/inline case below shows.
  EXPECT_EQ(table.find("/index"), nullptr);
  EXPECT_EQ(table.get("/assets/missing.js"), std::nullopt);
  EXPECT_EQ(table.get(""), std::nullopt);

  ASSERT_EQ(table.global_hashes.size(), 1U);
  EXPECT_EQ(table.global_hashes[0].kind, HashKind::Script);
  EXPECT_EQ(table.global_hashes[0].source, kBundleHash);
  EXPECT_EQ(table.csp_hashes("/index.html").size(), 1U);
}

TEST(AssetTable, ABrokenStreamCountsAsMissing) {
  // The first byte is the usual stream header, so the entry is found and only unpacking it fails.
  const std::uint8_t garbage[] = {0x0B, 0xFF, 0xFF, 0xFF, 0x00};
  const EmbeddedAsset slot[] = {{"/index.html", garbage}};
  const std::uint32_t displacement[] = {0};
  const AssetTable table{slot, displacement, {}, {}};
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(table.get("/index.html"), std::nullopt);
  // The root address leads to /index.html, the broken entry itself, so there is no document left
  // to fall back to.
  EXPECT_EQ(serve_asset(table, "vorpell://localhost/", "script-src 'self';"), std::nullopt);
}

TEST(ServeAsset, AnswersEveryPathWithAFileOrTheDocument) {
  const AssetTable table = test_page_assets();
  const std::string policy = app::build_app_context(table).config.csp;
  const std::string index = testing::read_file(kPage / "index.html");
  // Query and fragment are cut off and %2D is decoded to a hyphen before the lookup. A path
  // without a file gets the document, even one that names an image, and then with the document's
  // type rather than the image's.
  const struct {
    const char* url;
    const char* key;
    const char* content_type;
  } cases[] = {
      {"vorpell://localhost/", "/index.html", "text/html"},
      {"vorpell://localhost", "/index.html", "text/html"},
      {"vorpell://localhost/index.html", "/index.html", "text/html"},
      {"vorpell://localhost/settings", "/index.html", "text/html"},
      {"vorpell://localhost/settings/?tab=1#top", "/index.html", "text/html"},
      {"vorpell://localhost/assets/missing.png", "/index.html", "text/html"},
      {"vorpell://localhost/assets/index-T3st.js", "/assets/index-T3st.js", "text/javascript"},
      {"vorpell://localhost/assets/index%2DT3st.css?v=2", "/assets/index-T3st.css", "text/css"},
      {"vorpell://localhost/extra/inline", "/extra/inline.html", "text/html"},
      {"vorpell://localhost/extra/", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(table, c.url, policy);
    ASSERT_TRUE(response.has_value()) << c.url;
    EXPECT_EQ(response->key, c.key) << c.url;
    EXPECT_EQ(response->content_type, c.content_type) << c.url;
    // Only HTML answers carry a policy; scripts and styles go out without one.
    EXPECT_EQ(response->content_security_policy.has_value(),
              std::string_view(c.content_type) == "text/html");
  }

  const auto document = serve_asset(table, "vorpell://localhost/", policy);
  EXPECT_EQ(document->body, index);
  std::string expected = policy;
  // 17 is the length of "script-src 'self'", so the hash lands directly behind it and the rest of
  // the policy stays. If the application's policy lost that text, replace() would throw and fail
  // the test.
  expected.replace(expected.find("script-src 'self'"), 17,
                   std::string("script-src 'self' ") + kBundleHash);
  EXPECT_EQ(document->content_security_policy, expected);

  // A document with inline code also admits exactly its own script and style.
  const auto inline_page = serve_asset(table, "vorpell://localhost/extra/inline.html", policy);
  // The texts are compared whole, so order counts: the shared script hash comes before the page's
  // own.
  EXPECT_EQ(
      *inline_page->content_security_policy,
      policy_with_hashes(
          policy, std::vector<CspHash>{
                      {HashKind::Script, kBundleHash},
                      {HashKind::Script, "'sha256-QAn+LQro/Fne/3d/zV4tPQUW2KmLsKIM25vTPHhhBJ0='"},
                      {HashKind::Style, "'sha256-pckGv9YvNcB5xy+Y4fbqhyo+ib850wyiuWeNbZvLi00='"},
                  }));
  // The hash goes behind the sources already listed. Browsers ignore 'unsafe-inline' once a hash
  // stands in the same directive, so this page's policy admits no other inline style block.
  EXPECT_NE(inline_page->content_security_policy->find(
                "style-src 'self' 'unsafe-inline' "
                "'sha256-pckGv9YvNcB5xy+Y4fbqhyo+ib850wyiuWeNbZvLi00=';"),
            std::string::npos);
}

}  // namespace
}  // namespace vorpell::page_assets
