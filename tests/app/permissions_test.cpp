/*
 * Checks which commands a window's page may call. The first two tests look at the grant table
 * itself, its entries and its exact keys, and the third asks is_command_permitted about single
 * calls. The command lists are written out by hand, so a grant that is added or lost in the table
 * fails here until the list is changed too.
 */
#include "app/permissions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorpell::app {
namespace {

TEST(CommandGrants, GrantTheCoreFamiliesToTheDashboardOnly) {
  const CommandGrants grants = build_command_grants();
  // The sum of the nine families listed in the next test: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28.
  EXPECT_EQ(grants.size(), 92U);
  for (const auto& [key, entries] : grants) {
    // Asserted before entry 0 is read; the same goes for the window list below.
    ASSERT_EQ(entries.size(), 1U) << key;
    EXPECT_TRUE(entries[0].local_pages_only);
    ASSERT_EQ(entries[0].windows.size(), 1U);
    EXPECT_EQ(entries[0].windows[0].label, "Dashboard");
  }
}

TEST(CommandGrants, AreExactlyTheDefaultSetsOfTheNineCoreFamilies) {
  const std::pair<std::string, std::vector<std::string>> families[] = {
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener",
        "remove_listener", "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  // A sorted set, because ElementsAreArray compares in order. The families can be listed in any
  // order here, but the grant table has to iterate by ascending key.
  std::set<std::string> expected;
  for (const auto& [family, commands] : families) {
    // Builds the full key, for example "plugin:window|title" from the family "window" and the
    // command "title".
    for (const std::string& command : commands) expected.insert("plugin:" + family + "|" + command);
  }

  const CommandGrants grants = build_command_grants();
  std::vector<std::string> keys;
  for (const auto& [key, entries] : grants) {
    keys.push_back(key);
    ASSERT_EQ(entries.size(), 1U) << key;
    // An entry repeats the command it is stored under, and the two must agree.
    EXPECT_EQ(entries[0].command, key);
  }
  EXPECT_THAT(keys, ::testing::ElementsAreArray(expected));
}

// Each refused case departs from a permitted one in a single respect. Window labels must match in
// full and in letter case, so "dashboard" and "Dashboard2" fail. The page's scheme ignores case
// but must be complete, so "VORPELL:" passes and "vorpellx:" does not. "set_title" belongs to a
// granted family but is itself not granted.
TEST(CommandGrants, DecideByCommandWindowAndPage) {
  const CommandGrants grants = build_command_grants();
  const char* page = "vorpell://localhost/index.html";
  const struct {
    const char* command;
    const char* window;
    const char* url;
    bool permitted;
  } cases[] = {
      {"plugin:window|title", "Dashboard", page, true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", "Dashboard", "VORPELL://localhost/", true},
      {"plugin:resources|close", "Dashboard", page, true},
      {"plugin:window|title", "dashboard", page, false},
      {"plugin:window|title", "Dashboard2", page, false},
      {"plugin:window|title", "Dashboard", "https://vorpell.app/index.html", false},
      {"plugin:window|title", "Dashboard", "vorpellx://localhost/", false},
      {"plugin:window|set_title", "Dashboard", page, false},
      {"plugin:autostart|enable", "Dashboard", page, false},
      {"plugin:dialog|message", "Dashboard", page, false},
      {"plugin:opener|open_url", "Dashboard", page, false},
      {"plugin:updater|check", "Dashboard", page, false},
      {"get_sounds", "Dashboard", page, true},
      {"update_volume", "Dashboard", page, true},
      {"get_sounds", "Dashboard", "https://example.org/", false},
  };
  // "get_sounds" and "update_volume" are permitted although the previous test shows that the table
  // has no key for them. For such commands the page still counts: the same call from example.org
  // is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(is_command_permitted(grants, c.command, c.window, c.url), c.permitted)
        << c.command << " from " << c.window << " at " << c.url;
  }
}

}  // namespace
}  // namespace vorpell::app
