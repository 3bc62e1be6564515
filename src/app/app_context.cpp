/*
 * Turns configuration text in JSON into a typed record, and builds the context the program runs
 * with from the built-in document. The lookups of keys go through one typed check, and the first
 * one that fails ends the parse, so a caller gets a full record or an error. Parsing hands its
 * errors back as values, whereas building the context prints them and aborts the process.
 */
#include "app/app_context.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "app/app_config_document.hpp"

namespace vorpell::app {
namespace {

using Json = nlohmann::json;

// The pointer returned points into `object`, so the parsed document must outlive it;
// parse_app_config keeps its root alive until it returns.
Result<const Json*> member(const Json& object, std::string_view key, Json::value_t type) {
  // find() on a value that is not an object just returns end(), so without this test the error
  // would wrongly speak of a missing key.
  if (!object.is_object()) return Error(fmt::format("expected an object around {:?}", key));
  const auto found = object.find(key);
  if (found == object.end()) return Error(fmt::format("missing key {:?}", key));
  if (found->type() != type &&
      !(type == Json::value_t::number_unsigned && found->is_number_integer())) {
    return Error(fmt::format("key {:?} has the wrong type", key));
  }
  return &*found;
}

// Returns a copy of the text, so the record stays valid once the JSON document is gone.
Result<std::string> text_member(const Json& object, std::string_view key) {
  VORPELL_TRY_ASSIGN(const Json* value, member(object, key, Json::value_t::string));
  return value->get<std::string>();
}

// An empty array gives an empty list; a single item that is not a text fails the whole list.
Result<std::vector<std::string>> texts_member(const Json& object, std::string_view key) {
  VORPELL_TRY_ASSIGN(const Json* value, member(object, key, Json::value_t::array));
  std::vector<std::string> texts;
  for (const Json& item : *value) {
    if (!item.is_string()) return Error(fmt::format("key {:?} must hold texts only", key));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// An absolute address: a scheme, "://" and a host.
bool is_absolute_address(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == 0 || scheme_end == std::string_view::npos) return false;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return false;
    }
  }
  const std::string_view rest = url.substr(scheme_end + 3);
  return !rest.empty() && rest.front() != '/';
}

[[noreturn]] void broken_build(const Error& error) {
  std::fprintf(stderr, "built-in configuration is invalid: %s\n", error.chain().c_str());
  std::abort();
}

}  // namespace

// Keys that are not looked up here are ignored. Errors name the key without its parent, so
// "windows" may mean the array under "app" or the object under "updater".
Result<AppConfig> parse_app_config(std::string_view document) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into an
  // error.
  const Json root = Json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Error("the configuration document is not JSON");
  AppConfig config;
  VORPELL_TRY_ASSIGN(config.product_name, text_member(root, "productName"));
  VORPELL_TRY_ASSIGN(config.version, text_member(root, "version"));
  VORPELL_TRY_ASSIGN(config.identifier, text_member(root, "identifier"));
  VORPELL_TRY_ASSIGN(config.main_binary_name, text_member(root, "mainBinaryName"));

  VORPELL_TRY_ASSIGN(const Json* build, member(root, "build", Json::value_t::object));
  VORPELL_TRY_ASSIGN(config.dev_url, text_member(*build, "devUrl"));
  if (!is_absolute_address(config.dev_url)) {
    return Error(fmt::format("devUrl {:?} is not an absolute address", config.dev_url));
  }
  VORPELL_TRY_ASSIGN(config.frontend_dist, text_member(*build, "frontendDist"));

  VORPELL_TRY_ASSIGN(const Json* app, member(root, "app", Json::value_t::object));
  VORPELL_TRY_ASSIGN(const Json* windows, member(*app, "windows", Json::value_t::array));
  // The key must still be present: a missing "windows" fails in the lookup above.
  if (!windows->empty()) return Error("no window is configured; windows must be empty");
  VORPELL_TRY_ASSIGN(const Json* security, member(*app, "security", Json::value_t::object));
  VORPELL_TRY_ASSIGN(config.csp, text_member(*security, "csp"));
  VORPELL_TRY_ASSIGN(config.dev_csp, text_member(*security, "devCsp"));

  VORPELL_TRY_ASSIGN(const Json* bundle, member(root, "bundle", Json::value_t::object));
  VORPELL_TRY_ASSIGN(const Json* active, member(*bundle, "active", Json::value_t::boolean));
  config.bundle_active = active->get<bool>();
  VORPELL_TRY_ASSIGN(config.bundle_category, text_member(*bundle, "category"));
  VORPELL_TRY_ASSIGN(config.create_updater_artifacts,
                     text_member(*bundle, "createUpdaterArtifacts"));
  VORPELL_TRY_ASSIGN(config.bundle_icons, texts_member(*bundle, "icon"));

  VORPELL_TRY_ASSIGN(const Json* plugins, member(root, "plugins", Json::value_t::object));
  VORPELL_TRY_ASSIGN(const Json* updater, member(*plugins, "updater", Json::value_t::object));
  VORPELL_TRY_ASSIGN(config.updater.endpoints, texts_member(*updater, "endpoints"));
  VORPELL_TRY_ASSIGN(config.updater.pubkey, text_member(*updater, "pubkey"));
  VORPELL_TRY_ASSIGN(const Json* updater_windows,
                     member(*updater, "windows", Json::value_t::object));
  VORPELL_TRY_ASSIGN(config.updater.windows_install_mode,
                     text_member(*updater_windows, "installMode"));
  return config;
}

AppContext build_app_context(page_assets::AssetTable assets) {
  auto config = parse_app_config(kAppConfigDocument);
  if (!config.ok()) broken_build(config.error());
  auto version = parse_semantic_version(config->version);
  if (!version.ok()) broken_build(version.error());

  AppContext context;
  // Copies the product name twice, so this must come before the record is moved into the context.
  context.package_info = PackageIdentity{config->product_name, std::move(version).value(),
                                         config->product_name, "vorpell"};
  context.config = std::move(config).value();
  // A missing icon is not reported here: the tray reports it when it needs one.
  if (auto icon = load_default_window_icon(); icon.ok()) {
    context.default_window_icon = std::move(icon).value();
  }
  context.grants = build_command_grants();
  // The context owns its own copy of the table on the heap, whose address stays the same when the
  // context is moved.
  context.assets = std::make_unique<const page_assets::AssetTable>(assets);
  return context;
}

}  // namespace vorpell::app
