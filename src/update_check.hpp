// The update check as the running program starts it: the update facility wired to the shared
// HTTP client, the message dialogs and the run time.
#pragma once

#include <memory>

#include "app_context.hpp"
#include "framework/app.hpp"

namespace vorpell {

// The self-update facility as a plugin: it holds the updater settings of the configuration.
std::unique_ptr<framework::Plugin> updater_plugin(app::UpdaterConfig config);

// Starts the one update check of this start on the run time and does not wait for it.
void spawn_update_check(const framework::App& app);

}  // namespace vorpell
