// The update flow: run once per start in the background, it asks the user about a newer signed
// release and installs it on Yes. A failure costs one line on standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "features/updater/fetcher.hpp"
#include "features/updater/updater.hpp"
#include "support/build_settings.hpp"

namespace vorpell::features::updater {

// The maker's page of all changes, on the web host this build trusts.
inline const std::string UPDATES_PAGE_URL = "https://" + std::string(kWebHost) + "/updates";

// What the update task needs of the application.
struct UpdateApp {
  UpdaterSettings settings;
  // The package name ("vorpell") and version of the running program.
  std::string package_name;
  std::string package_version;
  FetchFn fetch;
  // A blocking information dialog with Yes and No; true means Yes (closing it means No).
  std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
  // A blocking dialog with the default single button.
  std::function<void(const std::string& title, const std::string& text)> message;
  // The install prefix that a Linux update replaces; empty means the running program's own.
  std::filesystem::path install_root;
  // One line of standard error (the line break is added by the sink).
  std::function<void(std::string_view line)> print_line;
};

// "Vorpell {new} is now available. ..." with the release-note excerpt when there is one.
std::string update_question_text(std::string_view offered_version, std::string_view running_version,
                                 const std::optional<std::string>& notes);

void run_update_check(UpdateApp app);

// Starts run_update_check detached through `spawn` (the program hands in the run time's blocking
// pool: the check waits on the network and on dialogs).
void spawn_update_check(const std::function<void(std::function<void()>)>& spawn, UpdateApp app);

// Writes a line to standard error; the sink the program uses.
void print_to_stderr(std::string_view line);

}  // namespace vorpell::features::updater
