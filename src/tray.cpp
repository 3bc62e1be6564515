/*
 * Puts the program in the tray and leads its menu, a left click on the icon and a second start to
 * the same place, show_dashboard. The menu ids written in build_tray are the strings
 * on_tray_menu_event compares, so both must change together. on_run_event links two separate
 * events through RunEventState: closing the dashboard is noted first, and the exit request that
 * follows is then cancelled.
 */
#include "tray.hpp"

#include <fmt/format.h>

#include <memory>
#include <variant>

#include "app_context.hpp"

namespace vorpell {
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

Status build_tray(const framework::App& app) {
  const auto& context = app.state<std::shared_ptr<const app::AppContext>>();
  const app::PackageIdentity& package = context->package_info;

  std::vector<framework::MenuEntry> menu;
  menu.emplace_back(framework::MenuItem{"DisplayDashboard", "Dashboard", true});
  menu.emplace_back(framework::MenuSeparator{});
  // This id has no branch in on_tray_menu_event, so an event carrying it does nothing. Version
  // parts 1, 4 and 2 read "Version 1.4.2".
  menu.emplace_back(framework::MenuItem{
      "AppVersion",
      fmt::format("Version {}.{}.{}", package.version.major, package.version.minor,
                  package.version.patch),
      false});
  menu.emplace_back(framework::MenuItem{"Restart", "Restart", true});
  menu.emplace_back(framework::MenuItem{"Quit", "Quit", true});

  // Must come before the dereference below; without an icon the function ends here and nothing is
  // added to the tray.
  if (!context->default_window_icon) return Error("error when loading default tray icon");
  const app::RgbaImage& icon = *context->default_window_icon;

  framework::TrayIconConfig tray;
  tray.id = "main";
  tray.icon = framework::RgbaImage{static_cast<int>(icon.width), static_cast<int>(icon.height),
                                   icon.rgba};
  tray.tooltip = package.name;
  tray.menu = std::move(menu);
  // Leaves the left click to on_tray_icon_event, which opens the dashboard with it.
  tray.show_menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  return app.add_tray_icon(std::move(tray));
}

void on_tray_menu_event(const framework::App& app, const framework::MenuEvent& event) {
  if (event.id == "DisplayDashboard") {
    (void)show_dashboard(app);
  } else if (event.id == "Restart") {
    app.restart();
  } else if (event.id == "Quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event) {
  using framework::TrayIconEvent;
  // A click reports press and release apart; taking the release alone calls show_dashboard once
  // per click, not twice.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == framework::MouseButton::Left &&
      event.button_state == framework::MouseButtonState::Up) {
    (void)show_dashboard(app);
  }
}

Status show_dashboard(const framework::App& app) {
  // Looking up the label first keeps to one dashboard, since a window created below carries the
  // same label and is found next time.
  if (auto window = app.get_webview_window(DASHBOARD_LABEL)) {
    // Hidden and minimised are separate states, so both are undone before focus is requested.
    VORPELL_TRY(window->show());
    VORPELL_TRY(window->unminimize());
    return window->set_focus();
  }
  VORPELL_TRY_ASSIGN(const framework::WebviewWindow window,
                     app.create_webview_window(dashboard_window_config()));
  return window.set_focus();
}

void on_run_event(RunEventState& state, const framework::App& /*app*/,
                  const framework::RunEvent& event) {
  if (const auto* window = std::get_if<framework::WindowEvent>(&event)) {
    if (window->label == DASHBOARD_LABEL &&
        window->kind == framework::WindowEventKind::CloseRequested) {
      state.dashboard_close_requested = true;
    }
  } else if (const auto* exit = std::get_if<framework::ExitRequestedEvent>(&event)) {
    // A request with a code (Quit, exit_app, a restart off the main thread) always goes ahead;
    // one without a code comes from the last window closing, which only hides us in the tray.
    if (!exit->code() && state.dashboard_close_requested) {
      // One close cancels one exit: a second request without a code and with no new close in
      // between finds the flag false and goes ahead.
      state.dashboard_close_requested = false;
      exit->cancel();
    }
  }
}

void on_second_instance(const framework::App& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  (void)show_dashboard(app);
}

}  // namespace vorpell
