// Start at login for the current user. On Linux an XDG autostart entry; other platforms bring
// their own implementation of the same three operations.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace vorpell::framework {

class AutoLaunch {
 public:
  AutoLaunch(std::string app_name, std::filesystem::path executable,
             std::vector<std::string> args = {})
      : app_name_(std::move(app_name)),
        executable_(std::move(executable)),
        args_(std::move(args)) {}

  [[nodiscard]] Result<bool> is_enabled() const;
  Status enable() const;
  Status disable() const;

  [[nodiscard]] const std::string& app_name() const { return app_name_; }
  [[nodiscard]] const std::filesystem::path& executable() const { return executable_; }
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }

 private:
  std::string app_name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace vorpell::framework
