// What the application holds while it runs. Only the GTK backend sees this.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app.hpp"

namespace vorpell::framework {

struct AppState;

struct WindowEntry {
  AppState* app = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;  // the web view, made by the web-view module
  std::string label;
};

class TrayIcon;

struct AppState {
  AppIdentity identity;
  std::weak_ptr<AppState> self;
  std::thread::id main_thread;

  std::shared_mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;

  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler invoke_handler;
  PermissionHook permissions;
  AssetProvider assets;
  SetupHook setup;
  RunEventHandler run_handler;

  // The web view's context, made by the web-view module with the first window.
  GObject* web_context = nullptr;
  // Windows by label; each entry lives until its window is destroyed.
  std::map<std::string, std::unique_ptr<WindowEntry>> windows;
  std::vector<std::unique_ptr<TrayIcon>> trays;

  // Message dialogs whose nested loop runs now, innermost last.
  std::vector<GtkDialog*> open_dialogs;

  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;
  bool restart_after_exit = false;
  bool cleaned_up = false;

  AppState();
  ~AppState();
};

// Runs `task` on the main loop; callable from any thread.
void run_on_main(std::function<void()> task);

// Delivers a run event to the handler, if the loop has one.
void deliver_run_event(AppState& state, const RunEvent& event);

// Handles an exit request on the main thread: asks the handler, and unless cancelled ends the loop.
void handle_exit_request(AppState& state, std::optional<int> code);

// Ends the nested loop of every open message dialog without an answer, in dialog.cpp.
void close_open_dialogs(AppState& state);

// Plugins' clean-up before the process ends or restarts; runs once.
void clean_up(AppState& state);

[[noreturn]] void restart_process(AppState& state);

// The web-view parts, in webview.cpp.
// Opens the web-view module's file, once per process, so that the first window loads the very
// module this program came with.
void hold_web_view_module();
void destroy_all_windows(AppState& state);
WindowEntry* find_window(AppState& state, const std::string& label);

// The tray parts, in tray.cpp.
Result<std::unique_ptr<TrayIcon>> make_tray_icon(const std::shared_ptr<AppState>& state,
                                                 TrayIconConfig config);
void destroy_tray_icons(AppState& state);
// Removes the tray images' files and folders; the icons stay as they are until destroyed.
void remove_tray_images(AppState& state);

}  // namespace vorpell::framework
