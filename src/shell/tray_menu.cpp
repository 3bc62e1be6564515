/*
 * Builds the tray icon with its menu and carries out what the user picks there. The handlers are
 * attached to the icon before it is added, and a menu pick arrives as the id of its entry, so the
 * ids set in build_tray must match those compared in on_tray_menu_event.
 */
#include "shell/tray_menu.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "app/app_context.hpp"
#include "shell/dashboard.hpp"

namespace vorpell::shell {

Status build_tray(const framework::App& app) {
  const auto& context = app.state<std::shared_ptr<const app::AppContext>>();
  const app::PackageIdentity& package = context->package_info;

  std::vector<framework::MenuEntry> menu;
  menu.emplace_back(framework::MenuItem{"DisplayDashboard", "Dashboard", true});
  menu.emplace_back(framework::MenuSeparator{});
  // This entry is only a label: its id has no branch in on_tray_menu_event. Major 1, minor 2,
  // patch 3 reads "Version 1.2.3".
  menu.emplace_back(framework::MenuItem{"AppVersion",
                                        fmt::format("Version {}.{}.{}", package.version.major,
                                                    package.version.minor, package.version.patch),
                                        false});
  menu.emplace_back(framework::MenuItem{"Restart", "Restart", true});
  menu.emplace_back(framework::MenuItem{"Quit", "Quit", true});

  if (!context->default_window_icon) return Error("error when loading default tray icon");
  const app::RgbaImage& icon = *context->default_window_icon;

  framework::TrayIconConfig tray;
  tray.id = "main";
  tray.icon =
      framework::RgbaImage{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
  tray.tooltip = package.name;
  tray.menu = std::move(menu);
  // The left click is kept for on_tray_icon_event, which opens the dashboard.
  tray.show_menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  return app.add_tray_icon(std::move(tray));
}

void on_tray_menu_event(const framework::App& app, const framework::MenuEvent& event) {
  if (event.id == "DisplayDashboard") {
    show_dashboard_or_tell(app);
  } else if (event.id == "Restart") {
    app.restart();
  } else if (event.id == "Quit") {
    // Zero still counts as an exit code, so on_run_event does not cancel this even after the
    // dashboard was closed.
    app.exit(0);
  }
}

void on_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event) {
  using framework::TrayIconEvent;
  // Press and release arrive as separate events; acting on the release alone opens the dashboard
  // once per click.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == framework::MouseButton::Left &&
      event.button_state == framework::MouseButtonState::Up) {
    show_dashboard_or_tell(app);
  }
}

}  // namespace vorpell::shell
