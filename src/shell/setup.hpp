// The setup step: runs once on the main thread when the event loop is ready and puts the
// program into the tray with its settings, its pack and the engine's threads.
#pragma once

#include "framework/app.hpp"
#include "support/error.hpp"

namespace vorpell::shell {

[[nodiscard]] Status setup_app(framework::App& app);

}  // namespace vorpell::shell
