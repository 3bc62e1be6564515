// The web view lives in a module of its own, loaded when the first web-view window is made: until
// then the process maps nothing of the web engine (its libraries, its threads, its memory), which
// is most of the time for a program that sits in the tray. Only the GTK backend sees this.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorpell::framework {

// The module's version. Everything that crosses between the program and the module is declared
// in this file: the two tables and the types they name. The program's own records (the
// application's state, its windows) reach the module only as opaque pointers that it hands back,
// so a change in them never needs the module to follow. Raise the number with any change here;
// the program refuses a module of another number, such as one an update put in its place.
inline constexpr unsigned kWebViewModuleAbi = 2;

// An answer of the application's own scheme.
struct WebViewAsset {
  std::string bytes;
  std::string mime;
  // Sent as the Content-Security-Policy response header when present.
  std::optional<std::string> csp;
};

// What the program lends the module. The module calls nothing else of the program, so that it
// links on its own against the web engine and GTK alone.
struct WebViewHost {
  // Queues a task on the main loop; callable from any thread.
  void (*run_on_main)(std::function<void()> task);
  // Whether an address belongs to the application's own scheme.
  bool (*is_app_url)(std::string_view url);
  // The name of that scheme, which the module registers on each context.
  std::string_view app_scheme;
  // The answer to a request of that scheme, given the path of its address (query and fragment
  // included); `app` is what the context was made with. None when there is nothing to serve.
  std::optional<WebViewAsset> (*find_asset)(void* app, std::string_view path);
  // A command message from a window's page: the window as create_view was given it, the text,
  // the page's address, and where the answer (the JSON envelope the page's bridge expects) goes,
  // from any thread.
  void (*on_message)(void* window, std::string text, std::string page_url,
                     std::function<void(std::string envelope)> reply);
};

// What the module offers; every entry runs on the main thread.
struct WebViewModule {
  // A web context for one application, with the application's scheme registered as a secure
  // origin; its requests go to find_asset with `app`. The caller owns the reference.
  GObject* (*create_context)(void* app);
  // Makes a web view in `context`, wires the bridge for `window` and starts loading `url`.
  GtkWidget* (*create_view)(GObject* context, void* window, const std::string& url);
  // Called as the view's window is destroyed: drops every signal the view holds on `window`,
  // before the window's record is freed, and lets go of what the engine would leave behind.
  void (*disconnect_view)(GtkWidget* view, void* window);
  // The page's current address, empty while it has none.
  std::string (*page_url)(GtkWidget* view);
  // Runs a script as the body of an async function; `done` gets (true, JSON text) or
  // (false, the error text).
  void (*evaluate_script)(GtkWidget* view, const std::string& script,
                          std::function<void(bool ok, std::string text)> done);
  // Calls `done` once the current page has finished loading.
  void (*when_loaded)(GtkWidget* view, std::function<void()> done);
};

// The module's one exported entry: its table, or null when `abi` is not the module's own.
using WebViewModuleEntry = const WebViewModule* (*)(unsigned abi, const WebViewHost* host);
inline constexpr const char* kWebViewModuleEntryName = "vorpell_web_view_module";

}  // namespace vorpell::framework
