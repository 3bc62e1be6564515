/*
 * Shows the dashboard window, found again by its label so that an existing one is reused, and
 * keeps the program running when it is closed. Closing spans two events: on_run_event notes the
 * close request in RunEventState, then uses that note to cancel the exit request that follows.
 * Failures to open come back as a Status, which show_dashboard_or_tell turns into messages for the
 * user.
 */
#include "shell/dashboard.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <variant>

#include "framework/dialog.hpp"

namespace vorpell::shell {
namespace {

framework::WindowConfig dashboard_window_config() {
  framework::WindowConfig config;
  config.label = DASHBOARD_LABEL;
  config.title = "Vorpell";
  config.page = "index.html";
  config.inner_size = {720, 640};
  config.min_inner_size = {620, 480};
  config.max_inner_size = {880, 760};
  config.resizable = true;
  return config;
}

}  // namespace

Status show_dashboard(const framework::App& app) {
  // The first step that fails ends the call with its error, so the window can be left shown but
  // without focus.
  if (auto window = app.get_webview_window(DASHBOARD_LABEL)) {
    VORPELL_TRY(window->show());
    VORPELL_TRY(window->unminimize());
    return window->set_focus();
  }
  VORPELL_TRY_ASSIGN(const framework::WebviewWindow window,
                     app.create_webview_window(dashboard_window_config()));
  return window.set_focus();
}

void tell_dashboard_failed(const framework::App& app, const Error& error) {
  const auto* dialogs = app.try_state<framework::Dialogs>();
  if (dialogs == nullptr) return;
  dialogs->show(framework::MessageDialog{
      "Vorpell", fmt::format("Vorpell cannot open its dashboard.\n\n{}", error.chain()),
      framework::DialogButtons::Ok, framework::DialogKind::Error});
}

void show_dashboard_or_tell(const framework::App& app) {
  const Status shown = show_dashboard(app);
  if (shown.ok()) return;
  std::fprintf(stderr, "cannot open the dashboard: %s\n", shown.error().chain().c_str());
  tell_dashboard_failed(app, shown.error());
}

void on_run_event(RunEventState& state, const framework::App& /*app*/,
                  const framework::RunEvent& event) {
  if (const auto* window = std::get_if<framework::WindowEvent>(&event)) {
    // A close request from a window with another label leaves the flag alone, so it does not hold
    // back an exit.
    if (window->label == DASHBOARD_LABEL &&
        window->kind == framework::WindowEventKind::CloseRequested) {
      state.dashboard_close_requested = true;
    }
  } else if (const auto* exit = std::get_if<framework::ExitRequestedEvent>(&event)) {
    // A request with a code (Quit, exit_app, a restart off the main thread) always goes ahead;
    // one without a code comes from the last window closing, which only hides us in the tray.
    if (!exit->code() && state.dashboard_close_requested) {
      // Cleared so that one close cancels one exit request; a later request without a code goes
      // through unless the dashboard was closed again.
      state.dashboard_close_requested = false;
      exit->cancel();
    }
  }
}

void on_second_instance(const framework::App& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  show_dashboard_or_tell(app);
}

}  // namespace vorpell::shell
