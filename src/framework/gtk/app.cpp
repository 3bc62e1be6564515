#include "framework/app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/gtk/app_state.hpp"
#include "support/c_callback.hpp"

namespace vorpell::framework {

void run_on_main(std::function<void()> task) {
  // Always queued, also from the main thread itself: an exit asked inside a handler is handled
  // after that handler, never in the middle of it.
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        // A task that fails (runs out of memory, say) is over; the loop and the program go on.
        guard_c_callback([data] { (*static_cast<std::function<void()>*>(data))(); },
                         [](const std::exception_ptr& thrown) {
                           report_callback_failure("a task on the main thread", thrown);
                         });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

void deliver_run_event(AppState& state, const RunEvent& event) {
  if (!state.run_handler) return;
  auto self = state.self.lock();
  if (!self) return;
  // A copy, so that a handler that replaces itself does not pull the rug from under this call.
  RunEventHandler handler = state.run_handler;
  handler(App(self), event);
}

namespace {

// Ends the event loop with `code`, whatever asked for it.
void end_event_loop(AppState& state, int code) {
  state.exiting = true;
  state.exit_code = code;
  if (state.loop != nullptr) g_main_loop_quit(state.loop);
  // An end asked inside a dialog's nested loop would otherwise wait for the dialog's answer
  // before the event loop could end.
  close_open_dialogs(state);
}

}  // namespace

void handle_exit_request(AppState& state, std::optional<int> code) {
  if (state.exiting) return;
  auto cancelled = std::make_shared<bool>(false);
  deliver_run_event(state, ExitRequestedEvent(code, cancelled));
  if (*cancelled) {
    state.restart_after_exit = false;
    return;
  }
  end_event_loop(state, code.value_or(0));
}

void clean_up(AppState& state) {
  if (state.cleaned_up) return;
  state.cleaned_up = true;
  for (auto it = state.plugins.rbegin(); it != state.plugins.rend(); ++it) (*it)->clean_up();
}

namespace {

// This process's own arguments, program path first, exactly as it was started.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// The switches against GL that this process set itself (see open_display_without_gl).
std::vector<const char*> own_gl_switches;

// Takes them away again, so that the programs this one starts do not inherit them.
void drop_own_gl_switches() {
  for (const char* name : own_gl_switches) unsetenv(name);
  own_gl_switches.clear();
}

}  // namespace

void restart_process(AppState& state) {
  // The single-instance claim goes first, so the new process does not take itself for a second
  // start of this one.
  clean_up(state);
  remove_tray_images(state);
  std::vector<std::string> args = own_arguments();
  std::string executable = own_executable().string();
  if (!args.empty() && !executable.empty()) {
    // The executable's path, not this process's file: after an update that path holds the new
    // version. The arguments are the ones this process was started with (argv[0] included).
    std::vector<char*> argv{executable.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A failure to start the new process is ignored: this one ends all the same. The new
    // process sets its own switches; inherited, they would pass for the user's.
    drop_own_gl_switches();
    // The new process gets standard output and error and nothing else (its standard input is
    // /dev/null): every other descriptor (a download's connection, the web engine's open files,
    // whatever the launcher left us) is closed in the child, or each restart would hand on one
    // more generation of them.
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                  nullptr, nullptr);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

std::filesystem::path own_executable() {
  std::error_code error;
  std::string link = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  // The kernel's mark on a file that is no longer at its path: the path is what we want, it is
  // where an update put the new file. (A folder moved since the start is followed all the same.)
  constexpr std::string_view kReplaced = " (deleted)";
  if (link.ends_with(kReplaced)) link.resize(link.size() - kReplaced.size());
  return link;
}

// ---- App ----

const AppIdentity& App::identity() const {
  return state_->identity;
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::unique_lock lock(state_->state_mutex);
  return state_->managed.emplace(type, std::move(value)).second;
}

void* App::find_state(std::type_index type) const {
  std::shared_lock lock(state_->state_mutex);
  auto found = state_->managed.find(type);
  return found == state_->managed.end() ? nullptr : found->second.get();
}

void App::missing_state(const char* type_name) {
  std::fprintf(stderr, "state not managed for the type %s\n", type_name);
  std::abort();
}

bool App::on_main_thread() const {
  return std::this_thread::get_id() == state_->main_thread;
}

void App::exit(int code) const {
  auto state = state_;
  run_on_main([state, code] { handle_exit_request(*state, code); });
}

void App::restart() const {
  if (on_main_thread()) restart_process(*state_);
  auto state = state_;
  run_on_main([state] {
    state->restart_after_exit = true;
    handle_exit_request(*state, kRestartExitCode);
  });
}

Result<std::filesystem::path> App::app_data_dir() const {
  const char* data_home = g_get_user_data_dir();
  if (data_home == nullptr || data_home[0] != '/') {
    return Error("cannot find the user data folder");
  }
  return std::filesystem::path(data_home) / state_->identity.identifier;
}

// ---- Builder ----

Builder::Builder(AppIdentity identity) : identity_(std::move(identity)) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::permissions(PermissionHook hook) {
  permissions_ = std::move(hook);
  return *this;
}
Builder& Builder::assets(AssetProvider provider) {
  assets_ = std::move(provider);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

namespace {

// Sets a switch the user did not set, and remembers it as this process's own.
void set_own_gl_switch(const char* name, const char* value) {
  if (std::getenv(name) == nullptr && setenv(name, value, 1) == 0) {
    own_gl_switches.push_back(name);
  }
}

// GTK probes OpenGL when it opens the display, to pick its visuals, and the web engine, when it
// makes its first view, looks for a GPU to share frames through (DMA-buf) and for a render node to
// hand to its web process. Each loads the GL driver (and with it, often, a whole compiler) into a
// program that spends its life in the tray and never draws with GL: about a third of its
// start-up time and of its private memory, and it stays after the dashboard closes. These
// switches turn all three off; the page's frames then come over shared memory. The web process
// inherits them when the first view starts it; once that view is realised they are taken away
// again, so that the programs this one starts later (a browser for a link) do not inherit them.
// A value the user set is theirs and stays. This runs before the program starts any thread of
// its own that could read the environment; the removal later only shifts entries in place.
bool open_display_without_gl() {
  set_own_gl_switch("GDK_GL", "disable");
  set_own_gl_switch("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The render node serves only frames shared through the GPU; a user who turned that way back
  // on gets the node the engine finds.
  const char* dmabuf_off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (dmabuf_off != nullptr && std::string_view(dmabuf_off) != "0") {
    set_own_gl_switch("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
  }
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!opened || own_gl_switches.empty()) return opened;
  g_signal_add_emission_hook(
      g_signal_lookup("realize", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer) noexcept -> gboolean {
        GObject* widget = G_OBJECT(g_value_get_object(&params[0]));
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) != "WebKitWebView") return TRUE;
        drop_own_gl_switches();
        return FALSE;  // done: the hook goes
      },
      nullptr, nullptr);
  return opened;
}

}  // namespace

Result<Application> Builder::build() {
  std::set<std::string> plugin_names;
  for (const auto& plugin : plugins_) {
    if (!plugin_names.insert(plugin->name()).second) {
      return Error(fmt::format("plugin {} is registered twice", plugin->name()));
    }
  }
  if (!open_display_without_gl()) {
    return Error("cannot open the display");
  }
  hold_web_view_module();

  auto state = std::make_shared<AppState>();
  state->identity = identity_;
  state->self = state;
  state->main_thread = std::this_thread::get_id();
  state->invoke_handler = std::move(invoke_handler_);
  state->permissions = std::move(permissions_);
  state->assets = std::move(assets_);
  state->setup = std::move(setup_);
  App app(state);
  for (auto& pending : pending_state_) {
    if (!app.manage_erased(pending.type, std::move(pending.value))) {
      return Error(fmt::format("state of type {} is managed twice", pending.type.name()));
    }
  }
  for (auto& plugin : plugins_) {
    auto status = plugin->initialize(app);
    state->plugins.push_back(std::move(plugin));
    if (!status.ok()) {
      clean_up(*state);
      return std::move(status).error().context(
          fmt::format("plugin {} failed to initialise", state->plugins.back()->name()));
    }
  }
  plugins_.clear();
  return Application(std::move(app));
}

// ---- Application ----

Application::~Application() {
  if (!app_.internal()) return;
  AppState& state = *app_.internal();
  destroy_all_windows(state);
  destroy_tray_icons(state);
  clean_up(state);
  // Plugins hold handles to the application; dropping them breaks that cycle.
  state.plugins.clear();
  {
    std::unique_lock lock(state.state_mutex);
    state.managed.clear();
  }
  state.run_handler = nullptr;
  state.invoke_handler = nullptr;
  if (state.web_context != nullptr) {
    g_object_unref(state.web_context);
    state.web_context = nullptr;
  }
}

void Application::run(RunEventHandler handler) {
  const int code = run_return(std::move(handler));
  // The process ends here without running its libraries' teardown (exit handlers, static
  // destructors). Worker threads may still be inside those libraries at this moment: the update
  // check connecting, a download being received, the playback thread in the sound library. The
  // TLS library's exit handler, for one, frees the locks that a connecting worker takes, and
  // that worker then dies on freed memory, taking the process with it. Nothing is lost by not
  // running it: what must be on disk (the settings) was written when it changed, through a
  // temporary file renamed over the old one; a download cut off leaves a staging folder, which
  // the next one clears; the windows, the tray and the single-instance claim are gone by now.
  std::fflush(nullptr);
  std::_Exit(code);
}

int Application::run_return(RunEventHandler handler) {
  auto state = app_.internal();
  state->run_handler = std::move(handler);
  state->exiting = false;
  state->loop = g_main_loop_new(nullptr, FALSE);

  // The setup hook runs once the loop is ready, before the handler sees the ready event.
  run_on_main([state] {
    if (state->setup) {
      App app(state);
      auto status = state->setup(app);
      if (!status.ok()) {
        std::fprintf(stderr, "error while running setup: %s\n", status.error().chain().c_str());
        // The program ends here, but in order: its windows, tray and plugins are cleaned up as
        // on every other way out, and the failure is told by the exit code, not by a core dump.
        // Not an exit request: nothing may keep a program running whose setup failed.
        end_event_loop(*state, kSetupFailedExitCode);
        return;
      }
    }
    deliver_run_event(*state, ReadyEvent{});
  });
  // A signal to end (SIGTERM at logout, Ctrl+C, a closed terminal) ends the program the way Quit
  // does, so that everything cleans up on the way out.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) noexcept -> gboolean {
          guard_c_callback([data] { handle_exit_request(*static_cast<AppState*>(data), 0); },
                           [](const std::exception_ptr& thrown) {
                             report_callback_failure("ending on a signal", thrown);
                           });
          return G_SOURCE_CONTINUE;
        },
        state.get()));
  }
  g_main_loop_run(state->loop);
  for (const guint source : signal_sources) g_source_remove(source);
  g_main_loop_unref(state->loop);
  state->loop = nullptr;

  destroy_all_windows(*state);
  // Application::run ends the process without unwinding: the tray's files go with the loop.
  remove_tray_images(*state);
  if (state->restart_after_exit) restart_process(*state);
  clean_up(*state);
  return state->exit_code;
}

}  // namespace vorpell::framework
