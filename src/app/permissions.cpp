/*
 * Builds the table of framework commands the page may call, then decides from it whether a given
 * call may run. The family lists are expanded into full command keys, each granted to one window
 * label and to local pages only. A call is looked up by its whole key, so the key format built
 * here has to equal the one callers send. A framework command with no entry is refused.
 */
#include "app/permissions.hpp"

#include <initializer_list>

#include "support/build_settings.hpp"

namespace vorpell::app {
namespace {

// Holds views, not copies: the names are literals and the lists live as long as the constant table
// below. A Family that outlives its lists would dangle.
struct Family {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The default command set of each core family of the framework.
const Family kCoreFamilies[] = {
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

constexpr std::string_view kFrameworkCommandPrefix = "plugin:";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

WindowPattern dashboard_window_pattern() {
  return WindowPattern{"Dashboard"};
}

CommandGrants build_command_grants() {
  CommandGrants grants;
  for (const Family& family : kCoreFamilies) {
    for (const std::string_view command : family.commands) {
      // Family "app" with command "version" gives "plugin:app|version".
      std::string key = std::string(kFrameworkCommandPrefix) + std::string(family.name) + "|" +
                        std::string(command);
      grants[key].push_back(CommandGrant{key, true, {dashboard_window_pattern()}});
    }
  }
  return grants;
}

bool is_local_page(std::string_view page_url) {
  const std::size_t colon = page_url.find(':');
  // The colon must come right after as many characters as the scheme has, which also keeps the
  // loop's index inside kPageScheme. An address without a colon is not local.
  if (colon == std::string_view::npos || colon != kPageScheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    // Only the address is lowered, so kPageScheme itself has to be in lower case for a match.
    if (ascii_lower(page_url[i]) != kPageScheme[i]) return false;
  }
  return true;
}

bool is_command_permitted(const CommandGrants& grants, std::string_view command,
                          std::string_view window_label, std::string_view page_url) {
  // Settled first because it is the whole answer for the program's own commands and a condition on
  // the grants of the framework's.
  const bool local = is_local_page(page_url);
  // The program's own commands need no grant; they still answer only the program's own page.
  if (command.substr(0, kFrameworkCommandPrefix.size()) != kFrameworkCommandPrefix) return local;
  // The map's transparent comparison lets the view be looked up without building a string.
  const auto found = grants.find(command);
  if (found == grants.end()) return false;
  for (const CommandGrant& grant : found->second) {
    // An unsuitable grant is passed over rather than ending the search, since a later one for the
    // same key may still admit the call.
    if (grant.local_pages_only && !local) continue;
    for (const WindowPattern& window : grant.windows) {
      if (window.matches(window_label)) return true;
    }
  }
  // Reached when the command is listed but no grant fits both page and window:
  // "plugin:window|title" from a window labelled "dashboard" ends here, as labels match by exact
  // case.
  return false;
}

}  // namespace vorpell::app
