// Web-view windows and the command bridge's program side. The web engine itself is in the
// web-view module, loaded with the first window (see web_view_module.hpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/app_scheme.hpp"
#include "framework/gtk/app_state.hpp"
#include "framework/gtk/web_view_module.hpp"
#include "framework/testing.hpp"
#include "support/c_callback.hpp"

namespace vorpell::framework {

namespace {

// The few framework commands that this layer answers itself, once the permission hook admits
// them.
std::optional<nlohmann::json> framework_command(const AppState& state, std::string_view key) {
  if (key == "plugin:app|name") return state.identity.name;
  if (key == "plugin:app|version") return state.identity.version;
  if (key == "plugin:app|identifier") return state.identity.identifier;
  return std::nullopt;
}

// `app` is the pointer that create_context was given, so the cast holds only while that call
// passes an AppState. No asset source and an unknown path both give none, which the module turns
// into a "no asset for" error on the page's request.
std::optional<WebViewAsset> find_asset(void* app, std::string_view path) {
  const auto& state = *static_cast<AppState*>(app);
  if (!state.assets) return std::nullopt;
  std::optional<Asset> asset = state.assets(path);
  if (!asset) return std::nullopt;
  return WebViewAsset{std::move(asset->bytes), std::move(asset->mime), std::move(asset->csp)};
}

void on_message(void* window, std::string text, std::string page_url,
                std::function<void(std::string envelope)> reply) {
  if (window == nullptr) return;  // the window is going: nobody waits for the answer
  auto& entry = *static_cast<WindowEntry*>(window);
  AppState& state = *entry.app;
  // A success payload is spliced in as it stands, so it must be JSON text already: 42 gives
  // {"ok":true,"value":42}. An error is plain text, so it goes through the JSON writer, which
  // quotes and escapes it: no gives {"error":"no","ok":false}. The replace handler swaps invalid
  // UTF-8 for a substitute character, where the default would throw and leave the page without its
  // answer.
  Responder responder([reply = std::move(reply)](bool ok, std::string payload) {
    reply(ok ? "{\"ok\":true,\"value\":" + payload + "}"
             : nlohmann::json{{"ok", false}, {"error", std::move(payload)}}.dump(
                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
  });

  // With exceptions turned off, bad input comes back as a discarded value. The checks below run in
  // this order because the name can be looked up only in an object.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") ||
      !parsed["name"].is_string()) {
    responder.reject("malformed command message");
    return;
  }

  // Worked out before the next statement moves page_url into the call's origin; afterwards the
  // text would be gone.
  const bool own_page = is_app_url(page_url);
  Invoke call{parsed["name"].get<std::string>(),
              parsed.contains("args") ? parsed["args"] : nlohmann::json::object(),
              CommandOrigin{entry.label, std::move(page_url), own_page}, responder};

  // Searching backwards from position 0 tests the start of the name only. Names with this prefix
  // end in this block and never reach the application's own handler.
  if (call.name.rfind("plugin:", 0) == 0) {
    // Without a permission hook every such command is refused. The hook is asked before the
    // command is looked up, so a refused page gets the same kind of answer whether or not the
    // command exists.
    if (!state.permissions || !state.permissions(call.name, call.origin)) {
      responder.reject(command_not_allowed_message(call.name));
    } else if (auto answer = framework_command(state, call.name)) {
      responder.resolve(*answer);
    } else {
      responder.reject(command_not_found_message(call.name));
    }
    return;
  }

  // The handler gets an App built on a shared reference, which keeps the state alive during the
  // call. If that reference can no longer be had, or no handler is set, the command is answered as
  // not found.
  auto self = state.self.lock();
  const bool handled = state.invoke_handler && self && state.invoke_handler(App(self), call);
  if (!handled) responder.reject(command_not_found_message(call.name));
}

// The values follow the field order of WebViewHost. The table has static lifetime because the
// module keeps a pointer to it after its entry returns.
const WebViewHost kHost{run_on_main, is_app_url, kAppScheme, find_asset, on_message};

// The web-view module beside the program (kWebViewModulePath from the program's own folder),
// opened when the application is built. An update, or the package manager, renames a new module
// over that path while the program runs, perhaps one of another ABI number; this process goes on
// with the file it was started with, which the open descriptor keeps.
struct HeldModule {
  // Empty when the program's own file could not be found; no open is tried then.
  std::filesystem::path path;
  // Valid from a successful open until the module has loaded, and -1 before and after.
  int fd = -1;
  // The errno of the failed open, saved here because the failure is reported only when a window is
  // wanted, and other calls may have changed errno by then.
  int open_error = 0;
};

HeldModule& held_module() {
  static HeldModule held = [] {
    HeldModule module;
    const std::filesystem::path program = own_executable();
    if (program.empty()) return module;
    module.path = (program.parent_path() / kWebViewModulePath).lexically_normal();
    module.fd = ::open(module.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (module.fd < 0) module.open_error = errno;
    return module;
  }();
  return held;
}

// Loaded once, through the descriptor, and kept for the life of the process.
Result<const WebViewModule*> web_view_module() {
  // Set only on success. After a failed load the descriptor stays open, so the next window tries
  // again with the same file.
  static const WebViewModule* loaded = nullptr;
  if (loaded != nullptr) return loaded;
  HeldModule& held = held_module();
  if (held.path.empty())
    return Error("cannot load the web view: cannot find the program's own file");
  if (held.fd < 0) {
    return Error(fmt::format("cannot load the web view: cannot open {}: {}", held.path.string(),
                             std::strerror(held.open_error)));
  }
  // Descriptor 7 gives /proc/self/fd/7, which leads to the file opened at the start even if
  // held.path now names a newer one.
  const std::string path = fmt::format("/proc/self/fd/{}", held.fd);
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some later
  // call. RTLD_LOCAL keeps the module's symbols out of the lookup of libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Error(fmt::format("cannot load the web view: {}", dlerror()));
  auto entry = reinterpret_cast<WebViewModuleEntry>(dlsym(handle, kWebViewModuleEntryName));
  // A missing entry symbol and a refused ABI number both end as null and share the error below.
  const WebViewModule* module = entry != nullptr ? entry(kWebViewModuleAbi, &kHost) : nullptr;
  if (module == nullptr) {
    dlclose(handle);
    return Error(
        fmt::format("cannot load the web view: {} is not this program's own", held.path.string()));
  }
  loaded = module;
  ::close(held.fd);  // the loader keeps its own mapping
  held.fd = -1;
  return loaded;
}

// Only reached once a window exists, so the module is loaded.
const WebViewModule& loaded_module() {
  return **web_view_module();
}

// ---- window lifecycle ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Out of memory telling the program: the window stays open rather than close unannounced,
  // which would end a program that only meant to hide in the tray.
  return guard_c_callback(
      [entry]() -> gboolean {
        deliver_run_event(*entry->app, WindowEvent{entry->label, WindowEventKind::CloseRequested});
        return FALSE;  // the window closes
      },
      [](const std::exception_ptr&) -> gboolean { return TRUE; });
}

// The order matters. The view lets go of the entry first, while the entry still exists; then the
// entry is freed; only then is the program told, so a handler that looks the label up finds no
// window and may reuse the label.
void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  AppState& state = *entry->app;
  loaded_module().disconnect_view(entry->view, entry);
  // Taken out of the entry because erasing frees it, and the label is still needed for the event.
  const std::string label = std::move(entry->label);
  state.windows.erase(label);  // frees the entry
  // Out of memory announcing the end of the window: the window is gone all the same, and the
  // program goes on as if its close had been cancelled.
  guard_c_callback(
      [&state, &label] {
        deliver_run_event(state, WindowEvent{label, WindowEventKind::Destroyed});
        // Closing the last window asks for an exit, unless destroy_all_windows is already at work,
        // whose last window would otherwise start a second request.
        if (!state.exiting && state.windows.empty()) handle_exit_request(state, std::nullopt);
      },
      [](const std::exception_ptr&) {});
}

// A WebviewWindow holds a label and no window pointer, so the window is looked up at each call. A
// handle that outlives its window gets an error, or acts on a newer window of the same label.
Status window_operation(const std::shared_ptr<AppState>& app, const std::string& label,
                        void (*operation)(GtkWindow*)) {
  if (std::this_thread::get_id() != app->main_thread) {
    return Error("window operations run on the main thread only");
  }
  WindowEntry* entry = find_window(*app, label);
  if (entry == nullptr) return Error(fmt::format("window {} no longer exists", label));
  operation(GTK_WINDOW(entry->window));
  return {};
}

}  // namespace

// Opens the file without loading it. A failure is only recorded here, and web_view_module reports
// it when the first window is made.
void hold_web_view_module() {
  (void)held_module();
}

// The pointer is good until the window's destroy handler erases the entry, so it should not be
// kept across anything that can close the window.
WindowEntry* find_window(AppState& state, const std::string& label) {
  auto found = state.windows.find(label);
  return found == state.windows.end() ? nullptr : found->second.get();
}

void destroy_all_windows(AppState& state) {
  state.exiting = true;
  // Each destroy runs on_destroy, which erases that window's entry, so the map shrinks until the
  // loop ends. Starting from begin() each time avoids holding an iterator to an erased entry.
  while (!state.windows.empty()) {
    gtk_widget_destroy(state.windows.begin()->second->window);
  }
}

std::optional<WebviewWindow> App::get_webview_window(const std::string& label) const {
  if (!on_main_thread() || find_window(*state_, label) == nullptr) return std::nullopt;
  return WebviewWindow(state_, label);
}

Result<WebviewWindow> App::create_webview_window(const WindowConfig& config) const {
  if (!on_main_thread()) return Error("windows can only be created on the main thread");
  if (find_window(*state_, config.label) != nullptr) {
    return Error(fmt::format("a window labelled {} already exists", config.label));
  }
  // Loaded before any widget is made, so a failure returns with nothing to undo.
  VORPELL_TRY_ASSIGN(const WebViewModule* module, web_view_module());

  // Allocated on its own, so the raw pointer given to the view and the signal handlers stays valid
  // when ownership moves into the map below.
  auto entry = std::make_unique<WindowEntry>();
  entry->app = state_.get();
  entry->label = config.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.inner_size.width,
                              config.inner_size.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  GdkGeometry hints{};
  int mask = 0;
  // A limit counts only when both sides are positive: 400 by 300 sets a minimum, 400 by 0 sets
  // none. The mask tells GTK which of the hint fields to read.
  if (config.min_inner_size.width > 0 && config.min_inner_size.height > 0) {
    hints.min_width = config.min_inner_size.width;
    hints.min_height = config.min_inner_size.height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size.width > 0 && config.max_inner_size.height > 0) {
    hints.max_width = config.max_inner_size.width;
    hints.max_height = config.max_inner_size.height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) {
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(mask));
  }

  entry->window = window;
  // Made once and shared by every later window of this application.
  if (state_->web_context == nullptr) state_->web_context = module->create_context(state_.get());
  GtkWidget* view =
      module->create_view(state_->web_context, entry.get(), app_page_url(config.page));
  entry->view = view;
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());

  gtk_container_add(GTK_CONTAINER(window), view);
  // Registered before the window is shown, so that whatever showing it sets off can find it by
  // label. `entry` is empty from here on.
  state_->windows.emplace(config.label, std::move(entry));
  gtk_widget_show_all(window);
  return WebviewWindow(state_, config.label);
}

Status WebviewWindow::show() const {
  return window_operation(app_, label_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
Status WebviewWindow::unminimize() const {
  return window_operation(app_, label_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}
Status WebviewWindow::set_focus() const {
  return window_operation(app_, label_, [](GtkWindow* w) { gtk_window_present(w); });
}

// ---- test hooks ----

namespace testing {

// With no such window, `done` runs before this returns; otherwise it runs later, when the script
// has finished.
void evaluate_script(const App& app, const std::string& label, const std::string& script,
                     std::function<void(Result<std::string>)> done) {
  WindowEntry* entry = find_window(*app.internal(), label);
  if (entry == nullptr) {
    done(Error(fmt::format("window {} no longer exists", label)));
    return;
  }
  loaded_module().evaluate_script(entry->view, script,
                                  [done = std::move(done)](bool ok, std::string text) {
                                    if (ok) {
                                      done(std::move(text));
                                    } else {
                                      done(Error(std::move(text)));
                                    }
                                  });
}

// None means there is no such window; an empty string means the window's page has no address yet.
std::optional<std::string> page_url(const App& app, const std::string& label) {
  WindowEntry* entry = find_window(*app.internal(), label);
  if (entry == nullptr) return std::nullopt;
  return loaded_module().page_url(entry->view);
}

void request_close(const App& app, const std::string& label) {
  // Closing goes through the delete event, as a user's close does, so the program hears
  // CloseRequested first. Destroying the widget directly would skip that.
  if (WindowEntry* entry = find_window(*app.internal(), label)) {
    gtk_window_close(GTK_WINDOW(entry->window));
  }
}

void when_loaded(const App& app, const std::string& label, std::function<void()> done) {
  WindowEntry* entry = find_window(*app.internal(), label);
  // `done` is dropped without a call when the window is missing, unlike in evaluate_script, which
  // reports an error.
  if (entry == nullptr) return;
  loaded_module().when_loaded(entry->view, std::move(done));
}

}  // namespace testing

}  // namespace vorpell::framework
