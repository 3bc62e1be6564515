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

// Tells the user in a message dialog that the dashboard cannot be opened, and why; nothing when
// the program has no dialogs.
void tell_dashboard_failed(const framework::App& app, const Error& error);

// show_dashboard for the tray and a second start: a failure is said, in one line on standard
// error and in a message dialog, and the program goes on in the tray.
void show_dashboard_or_tell(const framework::App& app);

// The run-event handler's one piece of state.
struct RunEventState {
  bool dashboard_close_requested = false;
};
void on_run_event(RunEventState& state, const framework::App& app,
                  const framework::RunEvent& event);

void on_second_instance(const framework::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vorpell::shell
