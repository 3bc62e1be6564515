#include "app/permissions.hpp"

#include <gtest/gtest.h>

namespace vorpell::app {
namespace {

TEST(CommandGrants, GrantTheCoreFamiliesToTheDashboardOnly) {
  const CommandGrants grants = build_command_grants();
  EXPECT_EQ(grants.size(), 92U);
  for (const auto& [key, entries] : grants) {
    ASSERT_EQ(entries.size(), 1U) << key;
    EXPECT_TRUE(entries[0].local_pages_only);
    ASSERT_EQ(entries[0].windows.size(), 1U);
    EXPECT_EQ(entries[0].windows[0].label, "Dashboard");
  }
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(is_command_permitted(grants, c.command, c.window, c.url), c.permitted)
        << c.command << " from " << c.window << " at " << c.url;
  }
}

}  // namespace
}  // namespace vorpell::app
