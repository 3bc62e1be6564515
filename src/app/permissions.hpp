// Which framework commands the page may call. The program's own commands need no grant; the
// framework's ("plugin:<family>|<name>") are admitted only from the "Dashboard" window's own
// pages, and only those listed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorpell::app {

// Matches a calling window's label exactly; holds no wildcard.
struct WindowPattern {
  std::string label;
  [[nodiscard]] bool matches(std::string_view window_label) const { return label == window_label; }
};

[[nodiscard]] WindowPattern dashboard_window_pattern();

struct CommandGrant {
  std::string command;           // "plugin:window|title"
  bool local_pages_only = true;  // pages served from the program's own scheme, never remote ones
  std::vector<WindowPattern> windows;
};

// Command key to its grants, in key order.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The grants the program makes: the default commands of the framework's nine core families.
[[nodiscard]] CommandGrants build_command_grants();

// True for an address served from the program's own page scheme.
[[nodiscard]] bool is_local_page(std::string_view page_url);

// Whether a command called from `page_url` in the window labelled `window_label` may run.
[[nodiscard]] bool is_command_permitted(const CommandGrants& grants, std::string_view command,
                                        std::string_view window_label, std::string_view page_url);

}  // namespace vorpell::app
