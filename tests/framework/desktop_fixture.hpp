// Runs one application per test on the real desktop (a virtual X server and a private session
// bus), with a watchdog so that a lost event fails the test instead of hanging it.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "framework/app.hpp"
#include "framework/testing.hpp"

namespace vorpell::framework::test {

inline constexpr const char* kTestPage = R"(<!doctype html>
<html><head><title>test page</title>
<script>window.inlineRan = true;</script>
<script src="/app.js"></script>
</head><body><a id="away" href="http://127.0.0.1:1/">away</a></body></html>)";

// The page's own policy: scripts only from the page's origin, so the inline one must not run.
inline constexpr const char* kTestPolicy = "default-src 'self'; script-src 'self'";

inline AssetProvider test_assets() {
  // Like the program's page: one script file, and the document for every other path.
  return [](std::string_view path) -> std::optional<Asset> {
    if (path == "/app.js") return Asset{"window.externalRan = true;", "text/javascript", {}};
    return Asset{kTestPage, "text/html", std::string(kTestPolicy)};
  };
}

// A unique identifier per test process: ctest may run several on the same bus.
inline AppIdentity test_identity() {
  return AppIdentity{"app.vorpell.test" + std::to_string(::getpid()), "Vorpell Test", "9.8.7"};
}

inline WindowConfig test_window(const std::string& label) {
  return WindowConfig{label, "Vorpell", "index.html", {720, 640}, {620, 480}, {880, 760}, true};
}

// Runs the loop until the application exits; fails the test if it has not after `seconds`.
inline int run_with_watchdog(Application& application, RunEventHandler handler,
                             unsigned seconds = 60) {
  struct Watch {
    App app;
    bool fired = false;
  } watch{application.handle()};
  const guint watchdog = g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        ADD_FAILURE() << "the application did not finish in time";
        auto* w = static_cast<Watch*>(data);
        w->fired = true;
        w->app.exit(99);
        return G_SOURCE_REMOVE;
      },
      &watch);
  const int code = application.run_return(std::move(handler));
  if (!watch.fired) g_source_remove(watchdog);
  return code;
}

// Evaluates the scripts one after the other, collecting "ok:<json>" or "error:<message>" for each,
// then calls `done`.
inline void run_scripts(const App& app, const std::string& label,
                        std::shared_ptr<std::vector<std::string>> scripts,
                        std::shared_ptr<std::vector<std::string>> results,
                        std::function<void()> done, std::size_t index = 0) {
  if (index == scripts->size()) {
    done();
    return;
  }
  testing::evaluate_script(app, label, (*scripts)[index], [=](Result<std::string> result) {
    results->push_back(result.ok() ? "ok:" + *result : "error:" + result.error().outer());
    run_scripts(app, label, scripts, results, done, index + 1);
  });
}

}  // namespace vorpell::framework::test
