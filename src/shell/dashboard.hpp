// The dashboard window: brought to the front on demand, hidden rather than ended when closed (the
// run-event handler keeps the program in the tray), and shown when a second start hands over.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "support/error.hpp"

namespace vorpell::shell {

inline constexpr const char* DASHBOARD_LABEL = "Dashboard";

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

}  // namespace vorpell::shell
