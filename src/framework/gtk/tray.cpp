// The tray icon: a status-notifier item with a D-Bus menu, through libayatana-appindicator.
#include <fmt/format.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/gtk/app_state.hpp"
#include "support/c_callback.hpp"

namespace vorpell::framework {

class TrayIcon {
 public:
  std::weak_ptr<AppState> app;
  TrayIconConfig config;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string icon_dir;
  std::string icon_file;
  GDBusConnection* bus = nullptr;
  guint filter_id = 0;
};

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The object path under which the indicator library exports an item with this identifier.
std::string item_object_path(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) {
    path.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
  }
  return path;
}

void deliver_icon_event(const std::weak_ptr<AppState>& weak, const std::string& tray_id) {
  run_on_main([weak, tray_id] {
    auto state = weak.lock();
    if (!state) return;
    for (auto& tray : state->trays) {
      if (tray->config.id == tray_id && tray->config.on_icon_event) {
        // The status-notifier protocol reports no mouse buttons; an activation of the icon is
        // what a left click released on it means elsewhere.
        tray->config.on_icon_event(App(state), TrayIconEvent{});
      }
    }
  });
}

constexpr const char* kIconFile = "tray-icon.png";

// Where tray images live: the session's runtime folder, which the system empties at logout, or
// the program's data folder when the session has none.
std::filesystem::path icon_dirs_parent(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path base = runtime != nullptr && runtime[0] == '/'
                                         ? std::filesystem::path(runtime)
                                         : std::filesystem::path(g_get_user_data_dir());
  return base / identifier / "tray";
}

// Removes the image folders of processes that are gone (a crash, a kill), taking only what this
// code puts there: the image file, then the folder if nothing else is left in it.
void remove_stale_icon_dirs(const std::filesystem::path& parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
        name.size() > 9) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    g_unlink((entry.path() / kIconFile).c_str());
    g_rmdir(entry.path().c_str());
  }
}

// A private folder for this process's tray image: <parent>/<pid>.
Result<std::string> make_icon_dir(const std::string& identifier) {
  const std::filesystem::path parent = icon_dirs_parent(identifier);
  if (g_mkdir_with_parents(parent.c_str(), 0700) != 0) {
    return Error(fmt::format("failed to create the tray icon folder {}: {}", parent.string(),
                             g_strerror(errno)));
  }
  remove_stale_icon_dirs(parent);
  const std::filesystem::path dir = parent / std::to_string(::getpid());
  if (g_mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error(fmt::format("failed to create the tray icon folder {}: {}", dir.string(),
                             g_strerror(errno)));
  }
  return dir.string();
}

struct FilterData {
  std::weak_ptr<AppState> app;
  std::string tray_id;
  std::string path;
};

// Runs on the bus connection's own thread and only looks: the message goes on unchanged.
GDBusMessage* watch_activation(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer data) noexcept {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const auto* filter = static_cast<const FilterData*>(data);
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (path != nullptr && interface != nullptr && member != nullptr && filter->path == path &&
      std::strcmp(interface, kItemInterface) == 0 &&
      (std::strcmp(member, "Activate") == 0 || std::strcmp(member, "SecondaryActivate") == 0)) {
    guard_c_callback([filter] { deliver_icon_event(filter->app, filter->tray_id); },
                     [](const std::exception_ptr& thrown) {
                       report_callback_failure("a click on the tray icon", thrown);
                     });
  }
  return message;
}

void on_item_activate(GtkMenuItem* item, gpointer data) noexcept {
  auto* tray = static_cast<TrayIcon*>(data);
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorpell-menu-id"));
  auto state = tray->app.lock();
  if (id == nullptr || !state || !tray->config.on_menu_event) return;
  guard_c_callback([&] { tray->config.on_menu_event(App(state), MenuEvent{id}); },
                   [](const std::exception_ptr& thrown) {
                     report_callback_failure("a tray menu item", thrown);
                   });
}

Result<std::string> write_icon(const RgbaImage& image, const std::string& dir) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Error("the tray icon image is not a whole RGBA image");
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr);
  const std::string file = dir + "/" + kIconFile;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error->message;
    g_error_free(error);
    return Error(fmt::format("failed to write the tray icon: {}", message));
  }
  return file;
}

// Without a status-notifier host on the bus the indicator library falls back to an icon of the
// older system-tray protocol after a while. Its own fallback crashes in the library shipped here,
// so we make that icon ourselves: the same image and tooltip, the dashboard on a left click and the
// menu on a right click, as on a desktop that reports mouse buttons.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_status_icon_activate(GtkStatusIcon*, gpointer data) noexcept {
  auto* tray = static_cast<TrayIcon*>(data);
  auto state = tray->app.lock();
  if (!state || !tray->config.on_icon_event) return;
  guard_c_callback([&] { tray->config.on_icon_event(App(state), TrayIconEvent{}); },
                   [](const std::exception_ptr& thrown) {
                     report_callback_failure("a click on the tray icon", thrown);
                   });
}

void on_status_icon_popup(GtkStatusIcon*, guint, guint, gpointer data) noexcept {
  auto* tray = static_cast<TrayIcon*>(data);
  gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), nullptr);
}

GtkStatusIcon* status_icon_fallback(AppIndicator* indicator) noexcept {
  auto* tray = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(indicator), "vorpell-tray"));
  if (tray == nullptr) return nullptr;
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(tray->icon_file.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray->config.tooltip.c_str());
  gtk_status_icon_set_title(icon, tray->config.tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(on_status_icon_activate), tray);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_icon_popup), tray);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

void status_icon_unfallback(AppIndicator*, GtkStatusIcon* icon) noexcept {
  if (icon == nullptr) return;
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void use_own_fallback_icon() {
  static const bool installed = [] {
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    klass->fallback = status_icon_fallback;
    klass->unfallback = status_icon_unfallback;
    return true;
  }();
  (void)installed;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> make_tray_icon(const std::shared_ptr<AppState>& state,
                                                 TrayIconConfig config) {
  if (config.id.empty()) return Error("a tray icon needs an identifier");
  for (const auto& tray : state->trays) {
    if (tray->config.id == config.id) {
      return Error(fmt::format("a tray icon {} exists already", config.id));
    }
  }
  auto tray = std::make_unique<TrayIcon>();
  tray->app = state;

  // The indicator library takes icons by file, so the image goes to a private folder.
  VORPELL_TRY_ASSIGN(tray->icon_dir, make_icon_dir(state->identity.identifier));
  auto file = write_icon(config.icon, tray->icon_dir);
  if (!file.ok()) {
    g_rmdir(tray->icon_dir.c_str());
    return std::move(file).error();
  }
  tray->icon_file = *file;

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const auto& entry : config.menu) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      // Plain labels: an underscore in a text is shown, not taken for an accelerator.
      widget = gtk_menu_item_new_with_label(item->text.c_str());
      gtk_widget_set_sensitive(widget, item->enabled);
      g_object_set_data_full(G_OBJECT(widget), "vorpell-menu-id", g_strdup(item->id.c_str()),
                             g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), tray.get());
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
  }
  gtk_widget_show_all(tray->menu);

  use_own_fallback_icon();
  tray->indicator = app_indicator_new_with_path(config.id.c_str(), "tray-icon",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                tray->icon_dir.c_str());
  g_object_set_data(G_OBJECT(tray->indicator), "vorpell-tray", tray.get());
  app_indicator_set_title(tray->indicator, config.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (tray->bus != nullptr) {
    auto* filter = new FilterData{state, config.id, item_object_path(config.id)};
    tray->filter_id = g_dbus_connection_add_filter(
        tray->bus, watch_activation, filter,
        [](gpointer data) noexcept { delete static_cast<FilterData*>(data); });
  }
  tray->config = std::move(config);
  return tray;
}

namespace {

void remove_image(TrayIcon& tray) {
  if (!tray.icon_file.empty()) g_unlink(tray.icon_file.c_str());
  if (!tray.icon_dir.empty()) g_rmdir(tray.icon_dir.c_str());
  tray.icon_file.clear();
  tray.icon_dir.clear();
}

void destroy_tray_icon(std::unique_ptr<TrayIcon>& tray) {
  if (!tray) return;
  if (tray->bus != nullptr) {
    if (tray->filter_id != 0) g_dbus_connection_remove_filter(tray->bus, tray->filter_id);
    g_object_unref(tray->bus);
  }
  if (tray->indicator != nullptr) g_object_unref(tray->indicator);
  if (tray->menu != nullptr) {
    gtk_widget_destroy(tray->menu);
    g_object_unref(tray->menu);
  }
  remove_image(*tray);
  tray.reset();
}

}  // namespace

void remove_tray_images(AppState& state) {
  for (auto& tray : state.trays) {
    if (tray) remove_image(*tray);
  }
}

void destroy_tray_icons(AppState& state) {
  for (auto& tray : state.trays) destroy_tray_icon(tray);
  state.trays.clear();
}

Status App::add_tray_icon(TrayIconConfig config) const {
  if (!on_main_thread()) return Error("tray icons can only be added on the main thread");
  VORPELL_TRY_ASSIGN(auto tray, make_tray_icon(state_, std::move(config)));
  state_->trays.push_back(std::move(tray));
  return {};
}

// Defined here, where the tray icon's type is complete.
AppState::AppState() = default;
AppState::~AppState() = default;

}  // namespace vorpell::framework
