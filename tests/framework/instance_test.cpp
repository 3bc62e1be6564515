// Single instance and restart with real processes on the private session bus.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_fixture.hpp"
#include "framework/plugins.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::framework {
namespace {

namespace fs = std::filesystem;
using vorpell::testing::TempDir;

// The probe starts with the same identifier as the running application, so its start ends in the
// callback here. Two events must both arrive before the loop may end, and their order is not
// fixed: the callback with the handed-over arguments, and the end of the child. Each side records
// its own event and calls exit only when it finds the other's already there.
TEST(SingleInstance, ASecondStartHandsOverItsArgumentsAndFolderAndExitsZero) {
  std::vector<std::string> handed_args;
  std::string handed_cwd;
  int second_status = -1;
  const TempDir temporary("vorpell-instance");
  const fs::path& folder = temporary.path();
  const AppIdentity identity = test::test_identity();
  // The space in "two words" shows whether an argument survives whole: a hand-over that split it
  // would give six entries instead of five.
  const std::vector<std::string> probe_args = {VORPELL_PROBE, identity.identifier, "second",
                                               "two words", "--flag"};

  auto built =
      Builder(identity)
          .plugin(single_instance_plugin(
              [&](const App& app, const std::vector<std::string>& args, const std::string& cwd) {
                handed_args = args;
                handed_cwd = cwd;
                // Still -1 means the child has not been reaped yet; its watch then ends the loop.
                if (second_status != -1) app.exit(0);
              }))
          .build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();

  test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    std::vector<char*> argv;
    // The pointers borrow from probe_args, which must stay unchanged while argv is in use.
    for (const auto& arg : probe_args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself and the watch below could
    // not learn its status. The first argument is the child's working folder, which the callback
    // must report back.
    ASSERT_TRUE(g_spawn_async(folder.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                              nullptr, nullptr, &pid, &error))
        << error->message;
    struct Watch {
      App app;
      int* status;
      std::vector<std::string>* handed;
    };
    // The callback is a plain C function pointer and cannot capture, so its state travels in a
    // heap Watch that the source owns and deletes through the last argument.
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint status, gpointer data) {
          auto* watch = static_cast<Watch*>(data);
          *watch->status = status;
          g_spawn_close_pid(child);
          if (!watch->handed->empty()) watch->app.exit(0);
        },
        new Watch{app, &second_status, &handed_args},
        [](gpointer data) { delete static_cast<Watch*>(data); });
  });

  GError* error = nullptr;
  // This takes the raw wait status and accepts only a normal exit with 0, so the initial -1 fails
  // as well.
  EXPECT_TRUE(g_spawn_check_wait_status(second_status, &error))
      << (error != nullptr ? error->message : "");
  EXPECT_EQ(handed_args, probe_args);
  EXPECT_EQ(fs::path(handed_cwd), folder);
}

TEST(Restart, TheNewProcessRunsWithTheSameArguments) {
  const TempDir temporary("vorpell-instance");
  const fs::path& folder = temporary.path();
  // The suffix keeps this identifier apart from the one in the test above. The folder is passed
  // along because the file with the arguments is looked for there.
  const std::vector<std::string> probe_args = {VORPELL_PROBE,
                                               test::test_identity().identifier + ".restart",
                                               "restart", folder.string(), "an argument"};
  std::vector<char*> argv;
  for (const auto& arg : probe_args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  gint status = -1;
  GError* error = nullptr;
  // This waits for the first process only. With no output pointers there are no pipes to read to
  // their end, so a restarted process that inherits the output cannot hold up the call.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                           nullptr, nullptr, &status, &error))
      << error->message;
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the restarting process ends with 0";

  // The restarted process is no child of ours; it leaves its arguments behind when it runs.
  const fs::path written = folder / "restarted";
  std::string content;
  // At most 300 tries 100 ms apart, about 30 seconds. A file that does not exist yet just leaves
  // the content empty for that round.
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(written);
    std::string line;
    content.clear();
    while (std::getline(in, line)) content += line + "|";
    if (content.size() >= probe_args.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string expected;
  // The bar marks where each argument ends: one split at its space would read "an|argument|"
  // instead of "an argument|".
  for (const auto& arg : probe_args) expected += arg + "|";
  EXPECT_EQ(content, expected);
}

}  // namespace
}  // namespace vorpell::framework
