// The tray icon and its menu: open the dashboard, the version line, Restart and Quit.
#pragma once

#include "framework/app.hpp"
#include "support/error.hpp"

namespace vorpell::shell {

// Builds the tray menu and icon; the icon is the application's default window icon.
[[nodiscard]] Status build_tray(const framework::App& app);

void on_tray_menu_event(const framework::App& app, const framework::MenuEvent& event);
void on_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event);

}  // namespace vorpell::shell
