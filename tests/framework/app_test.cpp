// The application's own life on the real desktop: run events around windows and exit requests,
// windows whose web views go with them, dialogs asked from worker threads, and the tray icon's
// menu over the session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "desktop_fixture.hpp"
#include "framework/dialog.hpp"
#include "framework/plugins.hpp"
#include "framework/runtime.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::framework {
namespace {

std::string describe(const RunEvent& event) {
  if (std::holds_alternative<ReadyEvent>(event)) return "ready";
  if (const auto* window = std::get_if<WindowEvent>(&event)) {
    return (window->kind == WindowEventKind::CloseRequested ? "close:" : "destroyed:") +
           window->label;
  }
  const auto& exit = std::get<ExitRequestedEvent>(event);
  return "exit:" + (exit.code() ? std::to_string(*exit.code()) : std::string("none"));
}

// The window keeps its inner size between its minimum and maximum, whatever it is asked for.
void expect_size_limits() {
  GtkWindow* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) window = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(window, nullptr);
  const std::vector<std::pair<int, int>> asked = {{100, 100}, {2000, 2000}, {700, 500}};
  const std::vector<std::pair<int, int>> expected = {{620, 480}, {880, 760}, {700, 500}};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    gtk_window_resize(window, asked[i].first, asked[i].second);
    std::pair<int, int> size;
    for (int round = 0; round < 200; ++round) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gtk_window_get_size(window, &size.first, &size.second);
      if (size == expected[i]) break;
      g_usleep(10000);
    }
    EXPECT_EQ(size, expected[i]) << asked[i].first << "x" << asked[i].second;
  }
}

struct LifecycleCase {
  bool cancel_exits;  // cancel the first exit request without a code and the first with one
  std::vector<std::string> events;
  int exit_code;
};

TEST(RunEvents, ClosingTheLastWindowAsksToExitAndExitRequestsCanBeCancelled) {
  const std::vector<LifecycleCase> cases = {
      {false, {"ready", "close:Dashboard", "destroyed:Dashboard", "exit:none"}, 0},
      {true,
       {"ready", "close:Dashboard", "destroyed:Dashboard", "exit:none", "exit:5", "exit:6"},
       6},
  };
  for (const auto& c : cases) {
    auto built = Builder(test::test_identity()).assets(test::test_assets()).build();
    ASSERT_TRUE(built.ok()) << built.error().chain();
    Application application = std::move(built).value();
    std::vector<std::string> events;
    bool cancelled_none = false;
    bool cancelled_code = false;
    std::optional<WebviewWindow> stale;

    const int code =
        test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
          events.push_back(describe(event));
          if (std::holds_alternative<ReadyEvent>(event)) {
            auto window = app.create_webview_window(test::test_window("Dashboard"));
            ASSERT_TRUE(window.ok()) << window.error().chain();
            EXPECT_FALSE(app.create_webview_window(test::test_window("Dashboard")).ok());
            auto found = app.get_webview_window("Dashboard");
            ASSERT_TRUE(found.has_value());
            EXPECT_FALSE(app.get_webview_window("Other").has_value());
            EXPECT_TRUE(found->show().ok());
            EXPECT_TRUE(found->unminimize().ok());
            EXPECT_TRUE(found->set_focus().ok());
            stale = found;
            expect_size_limits();
            testing::request_close(app, "Dashboard");
            return;
          }
          const auto* exit = std::get_if<ExitRequestedEvent>(&event);
          if (exit == nullptr || !c.cancel_exits) return;
          if (!exit->code() && !cancelled_none) {
            cancelled_none = true;
            exit->cancel();
            // The program keeps running without windows; the old handle is dead.
            EXPECT_FALSE(app.get_webview_window("Dashboard").has_value());
            EXPECT_FALSE(stale->show().ok());
            app.exit(5);
          } else if (exit->code() && !cancelled_code) {
            cancelled_code = true;
            exit->cancel();
            app.exit(6);
          }
        });
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(code, c.exit_code);
  }
}

// Counts the objects it watches and those of them that have been finalized.
struct Finalized {
  int watched = 0;
  int gone = 0;
  void watch(gpointer object) {
    ++watched;
    g_object_weak_ref(
        G_OBJECT(object), [](gpointer self, GObject*) { ++static_cast<Finalized*>(self)->gone; },
        this);
  }
};

// The web view of the one visible window, and the engine's hidden text view inside it (through
// which it reads the desktop's key bindings).
void watch_web_view(Finalized& views, Finalized& text_views) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(item->data)) || !GTK_IS_BIN(item->data)) continue;
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(item->data));
    if (view == nullptr) continue;
    views.watch(view);
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer text_views) {
          if (GTK_IS_TEXT_VIEW(child)) static_cast<Finalized*>(text_views)->watch(child);
        },
        &text_views);
  }
  g_list_free(toplevels);
}

TEST(RunEvents, AWindowOpenedAndClosedAgainAndAgainLeavesNothingOfItsWebViewBehind) {
  auto built = Builder(test::test_identity()).assets(test::test_assets()).build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();
  constexpr int kCycles = 5;
  int opened = 0;
  Finalized views;
  Finalized text_views;
  const auto open = [&](const App& app) {
    ++opened;
    ASSERT_TRUE(app.create_webview_window(test::test_window("Dashboard")).ok());
    testing::when_loaded(app, "Dashboard", [&, app] {
      watch_web_view(views, text_views);
      testing::request_close(app, "Dashboard");
    });
  };
  const int code = test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) {
      open(app);
      return;
    }
    const auto* exit = std::get_if<ExitRequestedEvent>(&event);
    if (exit == nullptr || exit->code()) return;
    exit->cancel();  // the last window closed: stay, as the tray program does
    if (opened < kCycles) {
      open(app);
    } else {
      app.exit(0);
    }
  });
  ASSERT_EQ(code, 0);
  ASSERT_EQ(views.watched, kCycles);
  ASSERT_EQ(text_views.watched, kCycles);
  // What the engine lets go of, it may let go of a moment later.
  for (int round = 0; round < 300 && views.gone + text_views.gone < 2 * kCycles; ++round) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  EXPECT_EQ(views.gone, kCycles);
  EXPECT_EQ(text_views.gone, kCycles);
}

TEST(Dialogs, AskedFromWorkersAreAnsweredOnTheMainThread) {
  auto built = Builder(test::test_identity()).plugin(dialog_plugin()).build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> asked;
  testing::set_dialog_answerer([&](const MessageDialog& dialog) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    asked.push_back(dialog.title + "|" + dialog.text);
    // A dialog the main thread has no memory to show: its asker must not wait for ever.
    if (dialog.title == "Unshown") throw std::bad_alloc();
    return dialog.buttons == DialogButtons::YesNo ? DialogAnswer::Yes : DialogAnswer::Ok;
  });
  std::vector<DialogAnswer> answers;
  test::run_with_watchdog(
      application,
      [&](const App& app, const RunEvent& event) {
        if (!std::holds_alternative<ReadyEvent>(event)) return;
        Runtime::global().spawn([&, app] {
          const Dialogs& dialogs = app.state<Dialogs>();
          answers.push_back(dialogs.show({"Question", "Install?", DialogButtons::YesNo}));
          answers.push_back(dialogs.show({"Unshown", "Install?", DialogButtons::YesNo}));
          answers.push_back(dialogs.show({"Done", "Installed.", DialogButtons::Ok}));
          app.exit(0);
        });
      },
      20);
  testing::set_dialog_answerer(nullptr);
  EXPECT_EQ(asked,
            (std::vector<std::string>{"Question|Install?", "Unshown|Install?", "Done|Installed."}));
  EXPECT_EQ(answers,
            (std::vector<DialogAnswer>{DialogAnswer::Yes, DialogAnswer::Cancel, DialogAnswer::Ok}));
}

// A client of the tray icon as a desktop shell sees it: on its own bus connection, from its own
// thread (the application serves the bus on the main thread).
class BusClient {
 public:
  explicit BusClient(std::string destination) : destination_(std::move(destination)) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) ADD_FAILURE() << error->message;
  }
  ~BusClient() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  // The reply, or null with a test failure.
  GVariant* call(const std::string& path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, destination_.c_str(), path.c_str(),
                                                  interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

 private:
  std::string destination_;
  GDBusConnection* connection_ = nullptr;
};

// The menu as the D-Bus menu interface shows it: "label/enabled" per item, "-" per separator,
// with the item identifiers of the interface for the labels.
struct BusMenu {
  std::vector<std::string> entries;
  std::map<std::string, gint32> ids;
};

BusMenu read_menu(GVariant* layout_reply) {
  BusMenu menu;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    gboolean enabled = TRUE;
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "enabled", "b", &enabled);
    if (type != nullptr && std::string(type) == "separator") {
      menu.entries.push_back("-");
    } else {
      const std::string text = label != nullptr ? label : "";
      menu.entries.push_back(text + (enabled ? "/on" : "/off"));
      menu.ids[text] = id;
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return menu;
}

TEST(Tray, MenuAndActivationArriveThroughTheSessionBus) {
  auto built = Builder(test::test_identity()).build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();
  const std::string tray_id = "main";
  std::vector<std::string> delivered;
  BusMenu seen;
  std::thread shell;
  std::string title;
  std::vector<int> icon_pixels;

  test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    TrayIconConfig config;
    config.id = tray_id;
    config.icon = RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    config.tooltip = "Vorpell";
    config.menu = {MenuItem{"DisplayDashboard", "Dashboard", true}, MenuSeparator{},
                   MenuItem{"AppVersion", "Version 9.8.7", false},
                   MenuItem{"Quit_Item", "Quit_Now", true}};
    config.on_menu_event = [&](const App& app, const MenuEvent& menu_event) {
      delivered.push_back("menu:" + menu_event.id);
      if (menu_event.id == "Quit_Item") app.exit(0);
    };
    config.on_icon_event = [&](const App&, const TrayIconEvent& icon_event) {
      delivered.push_back(icon_event.kind == TrayIconEvent::Kind::Click &&
                                  icon_event.button == MouseButton::Left &&
                                  icon_event.button_state == MouseButtonState::Up
                              ? "icon:left-up"
                              : "icon:other");
    };
    auto added = app.add_tray_icon(config);
    ASSERT_TRUE(added.ok()) << added.error().chain();
    EXPECT_FALSE(app.add_tray_icon(config).ok());  // one icon per identifier

    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string destination = g_dbus_connection_get_unique_name(own);
    g_object_unref(own);
    shell = std::thread([&, destination] {
      BusClient client(destination);
      const std::string item = "/org/ayatana/NotificationItem/" + tray_id;
      if (GVariant* reply =
              client.call(item + "/Menu", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))) {
        seen = read_menu(reply);
        g_variant_unref(reply);
      }
      auto property = [&](const char* name) {
        std::string value;
        if (GVariant* reply =
                client.call(item, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name))) {
          GVariant* inner = nullptr;
          g_variant_get(reply, "(v)", &inner);
          value = g_variant_get_string(inner, nullptr);
          g_variant_unref(inner);
          g_variant_unref(reply);
        }
        return value;
      };
      title = property("Title");
      const std::string icon_file = property("IconThemePath") + "/" + property("IconName") + ".png";
      if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon_file.c_str(), nullptr)) {
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        icon_pixels.assign(pixels, pixels + 8);
        icon_pixels.push_back(gdk_pixbuf_get_width(pixbuf));
        icon_pixels.push_back(gdk_pixbuf_get_height(pixbuf));
        g_object_unref(pixbuf);
      }
      if (GVariant* reply = client.call(item, "org.kde.StatusNotifierItem", "SecondaryActivate",
                                        g_variant_new("(ii)", 0, 0))) {
        g_variant_unref(reply);
      }
      // A disabled entry does nothing; the last one ends the test.
      for (const char* label : {"Version 9.8.7", "Dashboard", "Quit__Now"}) {
        if (GVariant* reply = client.call(
                item + "/Menu", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", seen.ids[label], "clicked", g_variant_new_int32(0), 0U))) {
          g_variant_unref(reply);
        }
      }
    });
  });
  shell.join();
  EXPECT_EQ(title, "Vorpell");
  EXPECT_EQ(icon_pixels, (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 128, 2, 1}));
  // The menu protocol marks mnemonics with "_": a literal underscore travels doubled.
  EXPECT_EQ(seen.entries,
            (std::vector<std::string>{"Dashboard/on", "-", "Version 9.8.7/off", "Quit__Now/on"}));
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"icon:left-up", "menu:DisplayDashboard", "menu:Quit_Item"}));
}

// Whether a GL driver is mapped into this process: the vendor library and the driver it loads
// (GTK's own GL dispatcher, libepoxy, is always there and loads them only when asked).
bool gl_driver_mapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"libGLX_", "libEGL_", "_dri.so", "libLLVM"}) {
      if (line.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

// The switches the program sets for itself so that no GL driver comes in: GTK's, and the web
// engine's two probes for a GPU.
constexpr const char* kGlSwitches[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                       "WEBKIT_WEB_RENDER_DEVICE_FILE"};

// The display opens without OpenGL and the first web view comes up and loads its page without
// it, so no GL driver comes into a program that never draws with it; once the view is there the
// switches that said so are gone again for the processes the program starts later. A value the
// user set stays as it was. Each case runs in a process of its own, where GTK opens its display
// and the web engine makes its first view for the first time.
TEST(Display, OpensAndShowsAPageWithoutOpenGlAndLeavesTheUsersSettingsAsTheyWere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // What the user set for each switch, in the order of kGlSwitches; null: not set.
    std::array<const char*, std::size(kGlSwitches)> user;
    const char* label;
  };
  const Case cases[] = {
      {{nullptr, nullptr, nullptr}, "nothing set"},
      {{"", "", ""}, "all set, empty"},
      {{"gles", "0", nullptr}, "GL asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool user_set_any = std::any_of(c.user.begin(), c.user.end(),
                                          [](const char* value) { return value != nullptr; });
    EXPECT_EXIT(
        {
          for (std::size_t i = 0; i < std::size(kGlSwitches); ++i) {
            if (c.user[i] != nullptr) {
              ::setenv(kGlSwitches[i], c.user[i], 1);
            } else {
              ::unsetenv(kGlSwitches[i]);
            }
          }
          auto built = Builder(test::test_identity()).assets(test::test_assets()).build();
          if (!built.ok()) ::_exit(10);
          Application application = std::move(built).value();
          int verdict = 13;  // the page never loaded
          test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
            if (!std::holds_alternative<ReadyEvent>(event)) return;
            if (!app.create_webview_window(test::test_window("Dashboard")).ok()) ::_exit(14);
            testing::when_loaded(app, "Dashboard", [app, &verdict, &c, user_set_any] {
              verdict = 0;
              for (std::size_t i = 0; i < std::size(kGlSwitches); ++i) {
                const char* after = std::getenv(kGlSwitches[i]);
                const bool same = (after == nullptr && c.user[i] == nullptr) ||
                                  (after != nullptr && c.user[i] != nullptr &&
                                   std::string_view(after) == c.user[i]);
                if (!same) verdict = 11;
              }
              if (!user_set_any && gl_driver_mapped()) verdict = 12;
              app.exit(0);
            });
          });
          ::_exit(verdict);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The tray image lives in the session's runtime folder, in a folder of this process's own that
// goes when the loop ends; folders of processes that are gone go when the next tray is made; a
// signal to end (SIGTERM at logout) takes the same way out as Quit.
TEST(Tray, ImageFolderIsTidiedAndASignalEndsTheLoopLikeQuit) {
  vorpell::testing::TempDir runtime("vorpell-runtime");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = saved != nullptr ? saved : "";
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);

  const AppIdentity identity = test::test_identity();
  const std::filesystem::path trays = runtime / identity.identifier / "tray";
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::filesystem::path stale = trays / std::to_string(gone);
  const std::filesystem::path alive = trays / std::to_string(::getppid());
  for (const auto& folder : {stale, alive}) {
    std::filesystem::create_directories(folder);
    vorpell::testing::write_file(folder / "tray-icon.png", "old image");
  }

  auto built = Builder(identity).build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();
  const std::filesystem::path own = trays / std::to_string(::getpid());
  std::vector<std::string> events;
  bool image_written = false;
  const int code = test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
    events.push_back(describe(event));
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    TrayIconConfig config;
    config.id = "main";
    config.icon = RgbaImage{1, 1, {255, 0, 0, 255}};
    config.tooltip = "Vorpell";
    config.menu = {MenuItem{"Quit", "Quit", true}};
    auto added = app.add_tray_icon(config);
    ASSERT_TRUE(added.ok()) << added.error().chain();
    image_written = std::filesystem::is_regular_file(own / "tray-icon.png");
    ::kill(::getpid(), SIGTERM);
  });

  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_TRUE(image_written);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit:0"}));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(alive / "tray-icon.png"));
}

}  // namespace
}  // namespace vorpell::framework
