// The record the application is built from: the configuration fixed into the program at build
// time, the package identity, the page's grants, the default window icon and the page itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions.hpp"
#include "app/window_icon.hpp"
#include "page_assets/asset_table.hpp"
#include "support/error.hpp"
#include "support/semver.hpp"

namespace vorpell::app {

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string package_name;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

// The configuration document as typed values.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string main_binary_name;
  std::string dev_url;
  std::string frontend_dist;
  std::string csp;
  std::string dev_csp;
  bool bundle_active = false;
  std::string bundle_category;
  std::string create_updater_artifacts;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  std::optional<RgbaImage> default_window_icon;
  PackageIdentity package_info;
  CommandGrants grants;
  std::unique_ptr<const page_assets::AssetTable> assets;
};

// Reads the configuration document; an error names the first key that is missing or mistyped.
[[nodiscard]] Result<AppConfig> parse_app_config(std::string_view document);

// Builds the context from the configuration fixed into the program. A built-in value that does
// not parse is a broken build: the process ends at once.
[[nodiscard]] AppContext build_app_context(page_assets::AssetTable assets);

}  // namespace vorpell::app
