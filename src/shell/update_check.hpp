// The update check as the running program starts it: the update facility wired to the shared
// HTTP client, the message dialogs and the run time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_context.hpp"
#include "framework/app.hpp"

namespace vorpell::shell {

// The self-update facility as a plugin: it holds the updater settings of the configuration.
std::unique_ptr<framework::Plugin> updater_plugin(app::UpdaterConfig config);

// What a caller other than the program itself (a test) may change about the check. The program
// passes none of it.
struct UpdateCheckOptions {
  // The installation that an update replaces; empty means the one this program runs from.
  std::filesystem::path install_root;
  // Called on the task's thread once the check has ended, whatever the outcome.
  std::function<void()> finished;
};

// Starts the one update check of this start on the run time and does not wait for it.
void start_update_check(const framework::App& app, UpdateCheckOptions options = {});

}  // namespace vorpell::shell
