// The program's visible shell: the tray icon and its menu, the dashboard window, the run-event
// handler that keeps the program in the tray, and the second start's hand-over.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "support/error.hpp"

namespace vorpell {

inline constexpr const char* DASHBOARD_LABEL = "Dashboard";

// Builds the tray menu and icon; the icon is the application's default window icon.
[[nodiscard]] Status build_tray(const framework::App& app);

void on_tray_menu_event(const framework::App& app, const framework::MenuEvent& event);
void on_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event);

// Brings the dashboard to the front, creating it when it does not exist.
[[nodiscard]] Status show_dashboard(const framework::App& app);

// The run-event handler's one piece of state.
struct RunEventState {
  bool dashboard_close_requested = false;
};
void on_run_event(RunEventState& state, const framework::App& app,
                  const framework::RunEvent& event);

void on_second_instance(const framework::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vorpell
