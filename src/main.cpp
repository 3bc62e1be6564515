// Process start: builds the application context on a thread with a large stack, registers the
// framework's plugins in order, installs the command dispatcher and the setup step, and hands
// the main thread to the event loop for the rest of the process's life.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/app_context.hpp"
#include "app/permissions.hpp"
#include "commands/fetch/preview_cache.hpp"
#include "commands/invoke_handler.hpp"
#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "framework/thread.hpp"
#include "page_asset_table.hpp"
#include "page_assets/asset_server.hpp"
#include "shell/dashboard.hpp"
#include "shell/setup.hpp"
#include "shell/update_check.hpp"

namespace {

// This is 8,388,608 bytes; the failure message below spells the size out, so change both together.
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The new thread fills an optional that lives on this stack. Capturing it by reference is sound
// because run_on_thread joins the thread before it returns.
std::shared_ptr<const vorpell::app::AppContext> build_context_on_large_stack() {
  std::optional<vorpell::app::AppContext> context;
  const vorpell::Status started = vorpell::framework::run_on_thread(
      CONTEXT_THREAD_STACK, "create generated app context",
      [&context] { context.emplace(vorpell::app::build_app_context(page_asset_table())); });
  if (!started.ok()) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 started.error().chain().c_str());
    std::abort();
  }
  // The optional holds a value here: a thread that did not start has aborted above, and an
  // exception from the build leaves through run_on_thread.
  return std::make_shared<const vorpell::app::AppContext>(std::move(*context));
}

}  // namespace

int main() {
  using namespace vorpell;

  const std::shared_ptr<const app::AppContext> context = build_context_on_large_stack();

  framework::Builder builder(framework::AppIdentity{
      context->config.identifier, context->package_info.name, context->config.version});
  // A second start ends inside build(), through the single-instance plugin, so only the first
  // instance gets as far as run().
  builder.plugin(framework::single_instance_plugin(shell::on_second_instance))
      .plugin(framework::autostart_plugin())
      .plugin(framework::dialog_plugin())
      .plugin(framework::opener_plugin())
      .plugin(shell::updater_plugin(context->config.updater));
  builder.manage(std::make_shared<commands::fetch::PreviewCache>());
  builder.manage(context);
  builder.invoke_handler(commands::invoke_handler);
  // This callback and the asset one below each capture their own shared pointer, so the grants,
  // assets and configuration live as long as the callbacks do.
  builder.permissions([context](std::string_view command, const framework::CommandOrigin& origin) {
    return app::is_command_permitted(context->grants, command, origin.window_label,
                                     origin.page_url);
  });
  // An unknown path still gets the start document; nullopt comes back only when that is missing
  // too.
  builder.assets([context](std::string_view url) -> std::optional<framework::Asset> {
    auto response = page_assets::serve_asset(*context->assets, url, context->config.csp);
    if (!response) return std::nullopt;
    return framework::Asset{std::move(response->body), std::move(response->content_type),
                            std::move(response->content_security_policy)};
  });
  builder.setup(shell::setup_app);

  Result<framework::Application> application = builder.build();
  if (!application.ok()) {
    std::fprintf(stderr, "error while building the application: %s\n",
                 application.error().chain().c_str());
    std::abort();
  }
  // Shared, so that copies of the callback work on one state and its const call operator can still
  // pass that state on as mutable.
  auto run_state = std::make_shared<shell::RunEventState>();
  application->run([run_state](const framework::App& app, const framework::RunEvent& event) {
    shell::on_run_event(*run_state, app, event);
  });
}
