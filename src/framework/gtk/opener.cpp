/*
 * Opens URLs and file paths with the desktop's default application through GIO. Both kinds end in
 * launch(), which takes a URI, so a path is turned into a file URI first. Failures come back as an
 * Error carrying GLib's message.
 */
#include "framework/opener.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <string>

#include "framework/manage_facility.hpp"
#include "framework/plugins.hpp"

namespace vorpell::framework {

namespace {

Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no handler";
    if (error != nullptr) g_error_free(error);
    return Error(message);
  }
  return {};
}

}  // namespace

Status Opener::open_url(std::string_view url) const {
  return launch(std::string(url));
}

Status Opener::open_path(const std::filesystem::path& path) const {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return Error(message);
  }
  auto status = launch(uri);
  g_free(uri);
  return status;
}

namespace {

class OpenerPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "opener"; }
  Status initialize(App& app) override { return manage_facility(app, Opener{}, "opener"); }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

}  // namespace vorpell::framework
