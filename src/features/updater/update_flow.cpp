/*
 * Runs one update attempt from check to install. A pass first settles any interrupted update, then
 * builds an updater, asks its endpoints for a newer version, puts the question to the user and
 * installs on Yes. An error from any of these steps is printed as one line and ends the pass,
 * while finding nothing newer ends it silently. Dialogs, output and the fetcher come in through
 * the application struct, so the flow itself holds no state between runs.
 */
#include "features/updater/update_flow.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "features/updater/release_notes.hpp"

namespace vorpell::features::updater {

std::string update_question_text(std::string_view offered_version, std::string_view running_version,
                                 const std::optional<std::string>& notes) {
  std::string text =
      fmt::format("Vorpell {} is now available. You have {}.\n\nWould you like to install it now?",
                  offered_version, running_version);
  const auto excerpt = release_note_excerpt(notes);
  // Missing notes, or notes with only headings and blank lines, give an empty excerpt; the text
  // then ends at the install question, without the link.
  if (!excerpt.empty()) {
    text += "\n\nWhat's new:\n";
    text += fmt::format("{}", fmt::join(excerpt, "\n"));
    text += fmt::format("\n\nSee all changes at {}", UPDATES_PAGE_URL);
  }
  return text;
}

void run_update_check(UpdateApp app) {
  const auto print = [&](const std::string& line) {
    if (app.print_line) app.print_line(line);
  };
  const auto fail = [&](const Error& error) {
    print(fmt::format("updater failed: {}", error.chain()));
  };

  InstallTarget target;
  target.root = app.install_root;
  target.windows_install_mode = app.settings.windows_install_mode;
  // An update that an earlier run left half done is settled before anything else is looked at.
  if (Status finished = finish_interrupted_update(target); !finished.ok()) {
    return fail(finished.error());
  }
  // The target is moved away here, so the recovery above has to use it first. The settings and
  // version are copied, as the question below still reads the version.
  auto updater = Updater::build(app.settings, app.package_name, app.package_version, app.fetch,
                                std::move(target));
  if (!updater.ok()) return fail(updater.error());

  auto checked = updater->check();
  if (!checked.ok()) return fail(checked.error());
  // An ok result can still hold no update, hence the double dereference below; the reference it
  // yields points into `checked`.
  if (!checked->has_value()) return;
  const Update& update = **checked;

  const bool yes = app.ask_yes_no(
      "Vorpell Update", update_question_text(update.version, app.package_version, update.notes));
  print(fmt::format("updater install prompt result: {}", yes ? "Yes" : "No"));
  if (!yes) return;

  const Status installed = updater->download_and_install(
      update,
      [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        // Without an announced length, chunks arrive unreported and only the finished line is
        // printed.
        if (total) {
          print(fmt::format("updater download progress: {} bytes chunk, {} bytes total", chunk,
                            *total));
        }
      },
      [&] { print("updater download finished"); });
  if (!installed.ok()) return fail(installed.error());

  app.message("Vorpell Update Installed",
              fmt::format("Vorpell {} has been installed.\n\nQuit Vorpell and open it again to "
                          "finish updating.",
                          update.version));
}

void spawn_update_check(const std::function<void(std::function<void()>)>& spawn, UpdateApp app) {
  // `mutable` lets the task move its captured state into the call, so a task is good for one run.
  spawn([app = std::move(app)]() mutable { run_update_check(std::move(app)); });
}

void print_to_stderr(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

}  // namespace vorpell::features::updater
