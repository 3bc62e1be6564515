// Hooks for tests that drive the application without a person in front of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/dialog.hpp"
#include "support/error.hpp"

namespace vorpell::framework::testing {

// Runs a script in the window's page as the body of an async function (so `return await ...`
// waits for a promise); the callback gets the result as JSON text. Main thread.
void evaluate_script(const App& app, const std::string& label, const std::string& script,
                     std::function<void(Result<std::string>)> done);

// Calls `done` once the window's current page has finished loading.
void when_loaded(const App& app, const std::string& label, std::function<void()> done);

// The window's page address as the web view reports it, or none when the window is gone.
std::optional<std::string> page_url(const App& app, const std::string& label);

// Asks the window to close, as its close button does.
void request_close(const App& app, const std::string& label);

// When set, message dialogs are answered by this function (on the main thread) instead of shown.
void set_dialog_answerer(std::function<DialogAnswer(const MessageDialog&)> answerer);

}  // namespace vorpell::framework::testing
