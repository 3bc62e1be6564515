// The application: a builder that collects plugins, managed state and handlers, and the running
// application with its event loop. Program code sees only these plain types; the desktop toolkit
// stays behind them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "framework/app_scheme.hpp"
#include "framework/command.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"
#include "support/error.hpp"

namespace vorpell::framework {

struct AppState;
class App;

// Who the program is: the identifier names its bus name, data folder and single-instance claim;
// the name its start-at-login entry.
struct AppIdentity {
  std::string identifier;
  std::string name;
  std::string version;
};

// The exit code of an exit request made by a restart that was asked off the main thread.
inline constexpr int kRestartExitCode = 2147483647;
// The exit code of a program whose setup hook failed.
inline constexpr int kSetupFailedExitCode = 1;

// Run events, delivered to the run-event handler on the main thread.
struct ReadyEvent {};

enum class WindowEventKind { CloseRequested, Destroyed };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

// An exit request: with a code when the program asked to exit, without one when the last window
// has closed. Cancelling it keeps the event loop running.
class ExitRequestedEvent {
 public:
  ExitRequestedEvent(std::optional<int> code, std::shared_ptr<bool> cancelled)
      : code_(code), cancelled_(std::move(cancelled)) {}
  [[nodiscard]] std::optional<int> code() const { return code_; }
  void cancel() const { *cancelled_ = true; }

 private:
  std::optional<int> code_;
  std::shared_ptr<bool> cancelled_;
};

using RunEvent = std::variant<ReadyEvent, WindowEvent, ExitRequestedEvent>;
using RunEventHandler = std::function<void(const App&, const RunEvent&)>;
using SetupHook = std::function<Status(App&)>;

// A facility initialised, in registration order, when the application is built.
class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  virtual Status initialize(App& app) = 0;
  // Called before the process ends or restarts, in reverse registration order.
  virtual void clean_up() {}
};

// A handle to the running application. Cheap to copy; state, exit and restart may be used from
// any thread, windows and the tray only from the main thread.
class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  [[nodiscard]] const AppIdentity& identity() const;

  // Managed state, one value per type. Returns false when a value of the type is managed already.
  template <class T>
  bool manage(T value) const {
    return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
  }
  template <class T>
  [[nodiscard]] T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  // For state that must exist: a missing one is a broken invariant and ends the process.
  template <class T>
  [[nodiscard]] T& state() const {
    T* found = try_state<T>();
    if (found == nullptr) missing_state(typeid(T).name());
    return *found;
  }

  [[nodiscard]] bool on_main_thread() const;

  // Asks the event loop to exit with this code; the run-event handler sees the exit request.
  void exit(int code) const;
  // On the main thread: cleans up, starts this executable again with the same arguments and ends
  // the process with code 0, without an exit request. Off the main thread: an exit request with
  // kRestartExitCode, after which the restart happens unless it is cancelled.
  void restart() const;

  [[nodiscard]] std::optional<WebviewWindow> get_webview_window(const std::string& label) const;
  Result<WebviewWindow> create_webview_window(const WindowConfig& config) const;

  // The icon and its menu stay alive until the application ends.
  Status add_tray_icon(TrayIconConfig config) const;

  // The per-user data folder of the program: the user data folder joined with the identifier.
  // Not created here.
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const;

  [[nodiscard]] const std::shared_ptr<AppState>& internal() const { return state_; }

 private:
  friend class Builder;
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  [[nodiscard]] void* find_state(std::type_index type) const;
  [[noreturn]] static void missing_state(const char* type_name);

  std::shared_ptr<AppState> state_;
};

// The path of the program's executable file: the file this process runs, or, once an update has
// renamed a new file over it (the kernel's own link then names the replaced file, deleted), the
// path where the new file is. Empty when it cannot be read.
std::filesystem::path own_executable();

class Application {
 public:
  explicit Application(App app) : app_(std::move(app)) {}
  Application(Application&&) = default;
  Application& operator=(Application&&) = default;
  ~Application();

  [[nodiscard]] const App& handle() const { return app_; }

  // Runs the setup hook once the loop is ready, then delivers run events until an exit request
  // goes ahead; the process then ends with the exit code, once standard output and error are
  // flushed, without running exit handlers or static destructors, which threads still at work
  // could meet. A setup hook that fails has its error written on standard error and ends the
  // loop at once, with kSetupFailedExitCode. Never returns.
  [[noreturn]] void run(RunEventHandler handler);

  // The same loop, returning the exit code instead of ending the process (tests, embedding).
  int run_return(RunEventHandler handler);

 private:
  App app_;
};

class Builder {
 public:
  explicit Builder(AppIdentity identity);

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(T value) {
    pending_state_.push_back({typeid(T), std::make_shared<T>(std::move(value))});
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& permissions(PermissionHook hook);
  Builder& assets(AssetProvider provider);
  Builder& setup(SetupHook hook);

  // Starts the desktop toolkit and initialises the plugins in order. Fails on a duplicate plugin
  // or state, or when the desktop cannot be reached.
  Result<Application> build();

 private:
  struct PendingState {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  AppIdentity identity_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<PendingState> pending_state_;
  CommandHandler invoke_handler_;
  PermissionHook permissions_;
  AssetProvider assets_;
  SetupHook setup_;
};

}  // namespace vorpell::framework
