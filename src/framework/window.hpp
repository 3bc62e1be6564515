// Web-view windows, found by label.
#pragma once

#include <memory>
#include <string>

#include "support/error.hpp"

namespace vorpell::framework {

struct AppState;

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // a page of the application's own scheme, e.g. "index.html"
  Size inner_size;   // logical pixels
  Size min_inner_size;
  Size max_inner_size;
  bool resizable = true;
};

// A handle by label; every operation fails once the window is gone. Main thread only.
class WebviewWindow {
 public:
  WebviewWindow(std::shared_ptr<AppState> app, std::string label)
      : app_(std::move(app)), label_(std::move(label)) {}

  [[nodiscard]] const std::string& label() const { return label_; }

  Status show() const;
  Status unminimize() const;
  Status set_focus() const;

 private:
  std::shared_ptr<AppState> app_;
  std::string label_;
};

}  // namespace vorpell::framework
