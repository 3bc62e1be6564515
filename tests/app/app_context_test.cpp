/*
 * Checks the values compiled into the application context, the choice of the data folder, and the
 * conversion of icon pixels to RGBA. The three tests share no objects, but the data folder test
 * changes process-wide environment variables and has to put HOME back for tests that run after it.
 * Where a value is dereferenced or indexed, an ASSERT comes first, so that a missing one ends the
 * test instead of crashing it.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/data_dir.hpp"
#include "test_page_assets.hpp"

namespace vorpell::app {
namespace {

TEST(AppContext, CarriesTheBuiltInConfiguration) {
  const AppContext context = build_app_context(test_page_assets());
  const AppConfig& config = context.config;
  EXPECT_EQ(config.csp,
            "default-src 'self' vorpell: asset:; connect-src 'self' ipc: http://ipc.localhost "
            "http://localhost:3426 ws://localhost:3426 https://vorpell.app https://www.vorpell.app "
            "https://cdn.vorpell.app https://api.github.com https://raw.githubusercontent.com; "
            "img-src 'self' asset: data:; script-src 'self'; style-src 'self' 'unsafe-inline';");
  // The development policy is derived from the expected one, with a single extra source directly
  // after the socket address. A change to the common part therefore needs editing in one place.
  std::string dev_csp = config.csp;
  const std::string socket = "ws://localhost:3426";
  dev_csp.insert(dev_csp.find(socket) + socket.size(), " http://localhost:3999");
  EXPECT_EQ(config.dev_csp, dev_csp);
  EXPECT_EQ(config.updater.endpoints,
            (std::vector<std::string>{
                "https://vorpell.app/releases/update.json",
                "https://github.com/vorpell/Vorpell/releases/download/updater/update.json"}));
  EXPECT_EQ(config.updater.pubkey.size(), 152U);
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
  EXPECT_EQ(config.identifier, "app.vorpell.vorpell");
  EXPECT_EQ(config.dev_url, "http://localhost:3426");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));

  EXPECT_EQ(context.package_info.name, "Vorpell");
  EXPECT_EQ(context.package_info.description, "Vorpell");
  EXPECT_EQ(context.package_info.package_name, "vorpell");
  EXPECT_EQ(context.package_info.version, (SemanticVersion{1, 2, 0, {}, ""}));

  ASSERT_TRUE(context.default_window_icon.has_value());
  const RgbaImage& icon = *context.default_window_icon;
  ASSERT_EQ(icon.width, 32U);
  ASSERT_EQ(icon.height, 32U);
  // Four bytes per pixel, 4096 in all; the indices below rely on this size.
  ASSERT_EQ(icon.rgba.size(), 32U * 32U * 4U);
  EXPECT_EQ(icon.rgba[3], 0);  // a transparent corner
  // Row 16, column 16: pixel 528, so red is at byte 2112 and alpha at 2115.
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon.rgba[centre + 3], 255);
  EXPECT_GT(icon.rgba[centre], 200);  // the light key face

  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
}

TEST(DataDir, IsTheXdgDataHomeAndTheIdentifierBelowItWithoutCreatingEither) {
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> saved_home =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;  // null: no folder can be named
  } cases[] = {
      {"/nowhere/data", "/nowhere/home", "/nowhere/data"},
      {"relative/data", "/nowhere/home", "/nowhere/home/.local/share"},
      {nullptr, "/nowhere/home", "/nowhere/home/.local/share"},
      {nullptr, nullptr, nullptr},
  };
  // A relative XDG_DATA_HOME is passed over in favour of HOME, and with neither variable set both
  // functions must return an error.
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    const auto base = data_dir();
    const auto app = app_data_dir();
    if (c.expected == nullptr) {
      EXPECT_FALSE(base.ok());
      EXPECT_FALSE(app.ok());
      continue;
    }
    ASSERT_TRUE(base.ok() && app.ok()) << c.expected;
    EXPECT_EQ(*base, c.expected);
    EXPECT_EQ(*app, std::filesystem::path(c.expected) / "app.vorpell.vorpell");
    // The application's folder lies below this one, so its absence shows that neither was created.
    EXPECT_FALSE(std::filesystem::exists(*base));
  }
  ::unsetenv("XDG_DATA_HOME");
  saved_home ? ::setenv("HOME", saved_home->c_str(), 1) : ::unsetenv("HOME");
}

TEST(WindowIcon, AlphaComesFromTheMaskOnlyWhenTheColourHasNone) {
  // Each case has two pixels, with four mask bytes for each. The 0, 9, 9, 9 mask still gives an
  // opaque pixel, so the first byte of the four decides.
  const struct {
    std::vector<std::uint8_t> colour;  // blue, green, red, alpha
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      // Alpha already present: kept, only the byte order changes.
      {{1, 2, 3, 0, 4, 5, 6, 128}, {0, 0, 0, 0, 255, 255, 255, 0}, {3, 2, 1, 0, 6, 5, 4, 128}},
      // No alpha anywhere: opaque where the mask is 0, transparent elsewhere.
      {{1, 2, 3, 0, 4, 5, 6, 0}, {0, 9, 9, 9, 255, 0, 0, 0}, {3, 2, 1, 255, 6, 5, 4, 0}},
      // A mask shorter than the colour bitmap covers only its own pixels.
      {{1, 2, 3, 0, 4, 5, 6, 0}, {0, 0, 0, 0}, {3, 2, 1, 255, 6, 5, 4, 0}},
  };
  for (const auto& c : cases) {
    // The conversion works in place, so it gets a copy of the constant table's bytes.
    std::vector<std::uint8_t> pixels = c.colour;
    icon_pixels_to_rgba(pixels, c.mask);
    EXPECT_EQ(pixels, c.rgba);
  }
  // Half of the eight-byte PNG signature must give an error, not an empty image.
  EXPECT_FALSE(decode_png_rgba(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}).ok());
}

}  // namespace
}  // namespace vorpell::app
