// The tray icon and its menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vorpell::framework {

class App;

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
};

struct TrayIconConfig {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  // The desktop's status-notifier protocol opens the menu on a left click itself; the icon's own
  // activation (a middle click) arrives as a left click released on the icon instead.
  bool show_menu_on_left_click = true;
  std::function<void(const App&, const MenuEvent&)> on_menu_event;
  std::function<void(const App&, const TrayIconEvent&)> on_icon_event;
};

}  // namespace vorpell::framework
