// Start at login on Linux: an entry in the user's XDG autostart folder, and the plugin that
// offers it for this executable.
#include <fmt/format.h>
#include <unistd.h>
#include <cstdlib>
#include <system_error>

#include "framework/autostart.hpp"
#include "framework/manage_facility.hpp"
#include "framework/plugins.hpp"
#include "support/file_io.hpp"

namespace vorpell::framework {

namespace {

Result<std::filesystem::path> autostart_dir() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') {
    return std::filesystem::path(config_home) / "autostart";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return Error("cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return std::filesystem::path(home) / ".config" / "autostart";
}

Result<std::filesystem::path> entry_path(const std::string& app_name) {
  if (app_name.empty() || app_name.find('/') != std::string::npos) {
    return Error(fmt::format("invalid application name for an autostart entry: {:?}", app_name));
  }
  VORPELL_TRY_ASSIGN(auto dir, autostart_dir());
  return dir / (app_name + ".desktop");
}

// One argument of an Exec line: quoted, with the characters that are special inside quotes
// escaped, and "%" doubled so that it is not read as a field code.
std::string quote_exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A string value of a desktop entry: backslashes, line breaks and tabs are escaped.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<bool> AutoLaunch::is_enabled() const {
  VORPELL_TRY_ASSIGN(auto path, entry_path(app_name_));
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) {
    return Error(
        fmt::format("failed to check the autostart entry {}: {}", path.string(), error.message()));
  }
  return exists;
}

Status AutoLaunch::enable() const {
  VORPELL_TRY_ASSIGN(auto path, entry_path(app_name_));
  std::string exec = quote_exec_arg(executable_.string());
  for (const auto& arg : args_) {
    exec.push_back(' ');
    exec += quote_exec_arg(arg);
  }
  const std::string content = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_value(app_name_), escape_value(exec));

  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return Error(fmt::format("failed to create the autostart folder {}: {}",
                             path.parent_path().string(), error.message()));
  }
  // Written beside the entry and renamed over it, so a crash never leaves half an entry.
  auto temporary = path;
  temporary += fmt::format(".tmp-{}", ::getpid());
  const auto failed = replace_file_contents(path, content, temporary, TemporaryOnFailure::kRemove);
  if (!failed) return {};
  if (failed->step == ReplaceFailure::Step::kWrite) {
    return Error(fmt::format("failed to write the autostart entry {}", path.string()));
  }
  return Error(fmt::format("failed to write the autostart entry {}: {}", path.string(),
                           failed->code.message()));
}

Status AutoLaunch::disable() const {
  VORPELL_TRY_ASSIGN(auto path, entry_path(app_name_));
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) {
    return Error(
        fmt::format("failed to remove the autostart entry {}: {}", path.string(), error.message()));
  }
  return {};
}

namespace {

class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  [[nodiscard]] std::string name() const override { return "autostart"; }
  Status initialize(App& app) override {
    // The executable's path, which stays the program's when an update renames a new file over
    // it.
    const std::filesystem::path executable = own_executable();
    if (executable.empty()) return Error("cannot find the program's own executable");
    return manage_facility(app, AutoLaunch(app.identity().name, executable, args_), "autostart");
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> args) {
  return std::make_unique<AutostartPlugin>(std::move(args));
}

}  // namespace vorpell::framework
