// Quit while a message dialog waits for its answer: the real GTK dialog on the test desktop (a
// virtual X server), shown from a worker as the update question is, or from the main thread, and
// an exit request that must end the program without anyone answering.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/dialog.hpp"
#include "framework/plugins.hpp"
#include "framework/runtime.hpp"
#include "shell/tray_menu.hpp"

namespace vorpell::shell {
namespace {

using namespace std::chrono_literals;

enum class ShownFrom { kWorker, kMainThread };
enum class Exit { kTrayQuit, kExitRequest7 };

struct Case {
  const char* name;
  ShownFrom shown_from;
  Exit exit;
  int code;
};

// True once a message dialog is on the screen.
bool message_dialog_mapped() {
  GList* windows = gtk_window_list_toplevels();
  bool mapped = false;
  for (GList* it = windows; it != nullptr; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) mapped = true;
  }
  g_list_free(windows);
  return mapped;
}

// The child's whole life: the application, the dialog, the exit once the dialog shows. Writes
// "asked" on `report` when it asks to exit, and ends with the program's exit code.
[[noreturn]] void run_program(const Case& c, int report) {
  auto built =
      framework::Builder(framework::AppIdentity{"app.vorpell.quittest" + std::to_string(::getpid()),
                                                "Vorpell Quit Test", "1.2.0"})
          .plugin(framework::dialog_plugin())
          .build();
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.error().chain().c_str());
    ::_exit(90);
  }
  framework::Application application = std::move(built).value();
  const framework::App app = application.handle();
  const framework::MessageDialog question{"Vorpell Update", "Install it now?",
                                          framework::DialogButtons::YesNo,
                                          framework::DialogKind::Info};
  if (c.shown_from == ShownFrom::kWorker) {
    // As the update task asks, from the run time's blocking pool; nobody ever answers.
    (void)framework::Runtime::global().spawn_blocking([app, question] {
      (void)app.state<framework::Dialogs>().show(question);
      ::_exit(91);  // an answer came back: the dialog was not left unanswered
    });
  } else {
    // In a nested loop of the main thread, as a dialog asked for by a handler runs.
    struct Ask {
      framework::App app;
      framework::MessageDialog question;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* ask = static_cast<Ask*>(data);
          (void)ask->app.state<framework::Dialogs>().show(ask->question);
          return G_SOURCE_REMOVE;
        },
        new Ask{app, question}, [](gpointer data) { delete static_cast<Ask*>(data); });
  }
  // Once the dialog is up, the exit is asked for from where a user or the page would ask.
  struct Poll {
    framework::App app;
    Case c;
    int report;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* poll = static_cast<Poll*>(data);
        if (!message_dialog_mapped()) return G_SOURCE_CONTINUE;
        if (::write(poll->report, "asked\n", 6) != 6) ::_exit(92);
        if (poll->c.exit == Exit::kTrayQuit) {
          on_tray_menu_event(poll->app, framework::MenuEvent{"Quit"});
        } else {
          // From another thread, as a command on a worker asks.
          std::thread([app = poll->app] { app.exit(7); }).join();
        }
        return G_SOURCE_REMOVE;
      },
      new Poll{app, c, report}, [](gpointer data) { delete static_cast<Poll*>(data); });
  application.run([](const framework::App&, const framework::RunEvent&) {});
}

TEST(QuitWithAnOpenDialog, EndsTheProgramWithoutAnAnswer) {
  const Case cases[] = {
      {"tray Quit, dialog from a worker", ShownFrom::kWorker, Exit::kTrayQuit, 0},
      {"exit request, dialog from a worker", ShownFrom::kWorker, Exit::kExitRequest7, 7},
      {"tray Quit, dialog from the main thread", ShownFrom::kMainThread, Exit::kTrayQuit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      run_program(c, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // The dialog is up when the child asks to exit: that may take a while on a busy machine.
    char asked[6] = {};
    std::size_t got = 0;
    while (got < sizeof asked) {
      const ssize_t n = ::read(pipe_fds[0], asked + got, sizeof asked - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(pipe_fds[0]);
    const bool was_asked = got == sizeof asked;
    // From the request on, a deadline for a hang: the exit does not wait for an answer.
    const auto deadline = std::chrono::steady_clock::now() + (was_asked ? 5s : 60s);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the program was still running with its dialog open";
      continue;
    }
    EXPECT_TRUE(was_asked) << "the dialog never showed";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
  }
}

}  // namespace
}  // namespace vorpell::shell
