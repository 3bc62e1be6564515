// The web view lives in a module of its own, loaded when the first web-view window is made: until
// then the process maps nothing of the web engine (its libraries, its threads, its memory), which
// is most of the time for a program that sits in the tray. Only the GTK backend sees this.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace vorpell::framework {

struct AppState;
struct WindowEntry;

// Bumped whenever either table below changes; the program refuses a module of another version.
inline constexpr unsigned kWebViewModuleAbi = 1;

// What the program lends the module. The module calls nothing else of the program, so that it
// links on its own against the web engine and GTK alone.
struct WebViewHost {
  // Queues a task on the main loop; callable from any thread.
  void (*run_on_main)(std::function<void()> task);
  // Whether an address belongs to the application's own scheme.
  bool (*is_app_url)(std::string_view url);
  // A command message from the window's page: its text, the page's address, and where the
  // answer (the JSON envelope the page's bridge expects) goes, from any thread.
  void (*on_message)(WindowEntry& entry, std::string text, std::string page_url,
                     std::function<void(std::string envelope)> reply);
};

// What the module offers; every entry runs on the main thread.
struct WebViewModule {
  // Makes the web view for `entry` (the context on first use), wires the bridge and starts
  // loading `url`. The answer is a GtkWidget to put in the window.
  GtkWidget* (*create_view)(AppState& state, WindowEntry& entry, const std::string& url);
  // Drops every signal the view holds on `entry`, before the entry is freed.
  void (*disconnect_view)(WindowEntry& entry);
  // The page's current address, empty while it has none.
  std::string (*page_url)(WindowEntry& entry);
  // Runs a script as the body of an async function; `done` gets (true, JSON text) or
  // (false, the error text).
  void (*evaluate_script)(WindowEntry& entry, const std::string& script,
                          std::function<void(bool ok, std::string text)> done);
  // Calls `done` once the current page has finished loading.
  void (*when_loaded)(WindowEntry& entry, std::function<void()> done);
};

// The module's one exported entry: its table, or null when `abi` is not the module's own.
using WebViewModuleEntry = const WebViewModule* (*)(unsigned abi, const WebViewHost* host);
inline constexpr const char* kWebViewModuleEntryName = "vorpell_web_view_module";

}  // namespace vorpell::framework
