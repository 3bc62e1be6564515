// The update check as the program starts it: start_update_check on a real application with the
// dialog and updater plugins, the shared HTTP client talking HTTPS to the official hosts (routed to
// a local server), the real run time, and the lines the task writes to standard error.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_config_document.hpp"
#include "app/app_context.hpp"
#include "features/updater/manifest.hpp"
#include "framework/plugins.hpp"
#include "framework/testing.hpp"
#include "shell/update_check.hpp"
#include "support/build_settings.hpp"
#include "testing/allocation_failures.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/local_https_server.hpp"
#include "testing/signed_release.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::shell {
namespace {

namespace fs = std::filesystem;
using framework::DialogAnswer;
using framework::DialogButtons;
using vorpell::testing::KeyPair;
using vorpell::testing::LocalHttpsServer;
using vorpell::testing::make_signed_release;
using vorpell::testing::read_file;
using vorpell::testing::run;
using vorpell::testing::SignedRelease;
using vorpell::testing::write_file;

// Stands for a run of progress lines in the expected output; the lines themselves are checked
// against the artifact's size.
constexpr const char* kProgress = "<progress>";

fs::path g_root;

// The server's file tree for an address of the official hosts.
fs::path served_path(const std::string& address) {
  const std::string path = address.substr(address.find('/', std::string("https://").size()));
  return LocalHttpsServer::instance->root / path.substr(1);
}

// Standard error goes to a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

 private:
  int saved_ = -1;
};

struct Shown {
  std::string title;
  DialogButtons buttons;
  std::string text;
};

struct Outcome {
  std::string stderr_text;
  std::vector<std::string> lines;  // the updater's lines of standard error
  std::vector<Shown> dialogs;      // as the test hook saw them
  int exit_code = -1;
};

// The configuration built into the program, with the test's public key: the endpoints are the
// official ones.
app::AppConfig built_in_config(const std::string& pubkey) {
  auto config = app::parse_app_config(app::kAppConfigDocument);
  EXPECT_TRUE(config.ok()) << config.error().chain();
  config->updater.pubkey = pubkey;
  return *config;
}

// Builds the application, lets its setup step start the update check, and runs the event loop
// until the check has ended. `answer` answers the question dialog through the test hook; without
// one the real dialogs are shown.
Outcome run_check(const app::AppConfig& config, const fs::path& install_root,
                  std::optional<DialogAnswer> answer) {
  Outcome outcome;
  if (answer) {
    framework::testing::set_dialog_answerer([&outcome, answer](const framework::MessageDialog& d) {
      outcome.dialogs.push_back({d.title, d.buttons, d.text});
      return d.buttons == DialogButtons::YesNo ? *answer : DialogAnswer::Ok;
    });
  } else {
    framework::testing::set_dialog_answerer(nullptr);
  }

  auto context = std::make_shared<app::AppContext>();
  context->config = config;
  context->package_info.package_name = "vorpell";
  auto built = framework::Builder(
                   framework::AppIdentity{"app.vorpell.updatetest" + std::to_string(::getpid()),
                                          "Vorpell Update Test", config.version})
                   .plugin(framework::dialog_plugin())
                   .plugin(updater_plugin(config.updater))
                   .manage(std::shared_ptr<const app::AppContext>(std::move(context)))
                   .build();
  EXPECT_TRUE(built.ok()) << built.error().chain();
  if (!built.ok()) return outcome;
  framework::Application application = std::move(built).value();
  const framework::App handle = application.handle();

  const fs::path captured = g_root / "stderr.txt";
  {
    StderrCapture capture(captured);
    // The check ends on a worker; the loop is left from the main thread.
    const auto exit_on_main = [](gpointer data) -> gboolean {
      static_cast<const framework::App*>(data)->exit(0);
      return G_SOURCE_REMOVE;
    };
    const guint watchdog = g_timeout_add_seconds(
        120,
        [](gpointer data) -> gboolean {
          ADD_FAILURE() << "the update check did not end";
          static_cast<const framework::App*>(data)->exit(99);
          return G_SOURCE_REMOVE;
        },
        const_cast<framework::App*>(&handle));
    bool started = false;
    outcome.exit_code =
        application.run_return([&](const framework::App& app, const framework::RunEvent& event) {
          if (started || !std::holds_alternative<framework::ReadyEvent>(event)) return;
          started = true;
          UpdateCheckOptions options;
          options.install_root = install_root;
          options.finished = [&handle, exit_on_main] {
            g_idle_add(exit_on_main, const_cast<framework::App*>(&handle));
          };
          start_update_check(app, std::move(options));
        });
    if (outcome.exit_code != 99) g_source_remove(watchdog);
  }
  framework::testing::set_dialog_answerer(nullptr);

  outcome.stderr_text = read_file(captured);
  std::istringstream in(outcome.stderr_text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("updater ")) outcome.lines.push_back(line);
  }
  return outcome;
}

// Checks each progress line against the artifact (chunks add up to it, every line states its
// length as the total) and folds the run of them into one kProgress entry.
std::vector<std::string> fold_progress(const std::vector<std::string>& lines,
                                       std::size_t artifact_size) {
  static const std::regex progress(
      R"(updater download progress: (\d+) bytes chunk, (\d+) bytes total)");
  std::vector<std::string> folded;
  std::size_t sum = 0;
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_match(line, match, progress)) {
      folded.push_back(line);
      continue;
    }
    EXPECT_EQ(std::stoull(match[2].str()), artifact_size) << line;
    EXPECT_GT(std::stoull(match[1].str()), 0u) << line;
    sum += std::stoull(match[1].str());
    if (folded.empty() || folded.back() != kProgress) folded.push_back(kProgress);
  }
  if (sum != 0) {
    EXPECT_EQ(sum, artifact_size);
  }
  return folded;
}

// The Accept header of each request whose path starts with `prefix`.
std::vector<std::string> accept_headers(const std::string& prefix) {
  std::vector<std::string> seen;
  std::ifstream log(LocalHttpsServer::instance->work / "headers.log");
  for (std::string line; std::getline(log, line);) {
    const auto entry = nlohmann::json::parse(line);
    if (!entry["path"].get<std::string>().starts_with(prefix)) continue;
    seen.push_back(entry["headers"].value("Accept", "<none>"));
  }
  return seen;
}

class UpdateCheck : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // A large release: its download comes in several pieces.
    const SignedRelease release =
        make_signed_release(g_root / "fixtures", "1.3.0", 200000, 11, artifact_name());
    ASSERT_FALSE(HasFailure()) << "the signed release could not be made";
    key_ = release.key;
    artifact_ = release.artifact;
    signature_ = release.signature;
    fs::create_directories(served_path(artifact_address()).parent_path());
    fs::copy_file(release.archive, served_path(artifact_address()));
  }

  void SetUp() override {
    static int case_number = 0;
    install_root_ = g_root / fmt::format("install-{}", ++case_number);
    write_file(install_root_ / "bin" / "vorpell", "program 1.2.0");
    config_ = built_in_config(key_.pubkey_setting());
    ASSERT_EQ(config_.updater.endpoints.size(), 2u);
    for (const std::string& endpoint : config_.updater.endpoints) {
      std::error_code ignored;
      fs::remove(served_path(endpoint), ignored);
    }
    LocalHttpsServer::instance->clear_requests();
    std::ofstream(LocalHttpsServer::instance->work / "headers.log", std::ios::trunc);
  }

  // The release file of 1.3.0 for this machine, as the release script names and signs it.
  static std::string artifact_name() {
    return fmt::format("vorpell-1.3.0-{}.tar.gz", *features::updater::current_platform_key());
  }

  static std::string artifact_address() {
    return fmt::format("https://{}/{}/{}/releases/download/v1.3.0/{}", kCodeHost, kRepositoryOwner,
                       kRepositoryName, artifact_name());
  }

  // Puts a manifest offering `version` at the endpoint.
  static void serve_manifest(const std::string& endpoint, const std::string& version,
                             const std::string& artifact_query = "") {
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", "- Quieter clicks"},
        {"pub_date", "2025-01-01T00:00:00Z"},
        {"platforms",
         {{std::string(*features::updater::current_platform_key()),
           {{"url", artifact_address() + artifact_query}, {"signature", signature_}}}}}};
    write_file(served_path(endpoint), manifest.dump());
  }

  // "<Host> <path>" for an address, as the server logs it.
  static std::string logged(const std::string& address) {
    const std::string rest = address.substr(std::string("https://").size());
    const auto slash = rest.find('/');
    return rest.substr(0, slash) + " " + rest.substr(slash);
  }

  static inline KeyPair key_;
  static inline std::string artifact_;
  static inline std::string signature_;
  fs::path install_root_;
  app::AppConfig config_;
};

TEST_F(UpdateCheck, EachOutcomeOverTheRealClientAndDialogs) {
  const std::string first = built_in_config("").updater.endpoints[0];
  const std::string second = built_in_config("").updater.endpoints[1];
  const std::string installed_text =
      "Vorpell 1.3.0 has been installed.\n\nQuit Vorpell and open it again to finish updating.";
  const struct Case {
    const char* name;
    const char* offered;         // at the endpoint that serves
    bool first_down;             // the first endpoint hangs up without an answer
    const char* artifact_query;  // how the server answers the download
    DialogAnswer answer;
    std::vector<std::string> lines;
    std::vector<std::string> dialog_titles;
    bool installed;
    bool out_of_memory = false;  // allocations of 4 MiB and more fail while the check runs
  } cases[] = {
      {"nothing newer", "1.2.0", false, "", DialogAnswer::Yes, {}, {}, false},
      {"answered No",
       "1.3.0",
       false,
       "",
       DialogAnswer::No,
       {"updater install prompt result: No"},
       {"Vorpell Update"},
       false},
      {"answered Yes",
       "1.3.0",
       false,
       "",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes", kProgress, "updater download finished"},
       {"Vorpell Update", "Vorpell Update Installed"},
       true},
      {"artifact missing",
       "1.3.0",
       false,
       "?status=404",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes",
        "updater failed: Download request failed with status: 404 Not Found"},
       {"Vorpell Update"},
       false},
      // An update beyond the cap is refused by its announced length before any byte is read,
      // and without one as soon as the bytes received pass it: never held whole in memory.
      {"announced beyond the cap",
       "1.3.0",
       false,
       "?declare=268435457",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes", "updater failed: update is larger than 256 MiB"},
       {"Vorpell Update"},
       false},
      {"streamed beyond the cap",
       "1.3.0",
       false,
       "?size=268435457&nolength=1",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes", "updater failed: update is larger than 256 MiB"},
       {"Vorpell Update"},
       false},
      // The download's buffer doubles as it grows and cannot pass 4 MiB: an error like any other.
      {"out of memory while downloading",
       "1.3.0",
       false,
       "?size=8388608&nolength=1",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes",
        "updater failed: out of memory receiving the response body"},
       {"Vorpell Update"},
       false,
       true},
      {"no length announced",
       "1.3.0",
       false,
       "?nolength=1",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes", "updater download finished"},
       {"Vorpell Update", "Vorpell Update Installed"},
       true},
      {"first endpoint down",
       "1.3.0",
       true,
       "",
       DialogAnswer::Yes,
       {"updater install prompt result: Yes", kProgress, "updater download finished"},
       {"Vorpell Update", "Vorpell Update Installed"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    app::AppConfig config = config_;
    if (c.first_down) config.updater.endpoints[0] += "?hangup=1";
    serve_manifest(c.first_down ? second : first, c.offered, c.artifact_query);

    std::optional<vorpell::testing::LargeAllocationsFail> out_of_memory;
    if (c.out_of_memory) out_of_memory.emplace(4 * 1024 * 1024);
    const Outcome outcome = run_check(config, install_root_, c.answer);
    out_of_memory.reset();
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(fold_progress(outcome.lines, artifact_.size()), c.lines) << outcome.stderr_text;

    std::vector<std::string> titles;
    for (const Shown& shown : outcome.dialogs) titles.push_back(shown.title);
    EXPECT_EQ(titles, c.dialog_titles);
    if (!outcome.dialogs.empty()) {
      // The running version comes from the program's own configuration.
      EXPECT_EQ(outcome.dialogs[0].buttons, DialogButtons::YesNo);
      EXPECT_TRUE(outcome.dialogs[0].text.starts_with(
          "Vorpell 1.3.0 is now available. You have 1.2.0.\n\nWould you like to install it now?"))
          << outcome.dialogs[0].text;
    }
    if (outcome.dialogs.size() > 1) {
      EXPECT_EQ(outcome.dialogs[1].buttons, DialogButtons::Ok);
      EXPECT_EQ(outcome.dialogs[1].text, installed_text);
    }
    EXPECT_EQ(read_file(install_root_ / "bin" / "vorpell"),
              c.installed ? "program 1.3.0" : "program 1.2.0");
    EXPECT_EQ(fs::exists(install_root_ / "share" / "icons" / "vorpell.png"), c.installed);

    // Which hosts were asked, in order: the second endpoint only after the first failed, the
    // artifact only after a Yes.
    const bool downloads = !c.dialog_titles.empty() && c.answer == DialogAnswer::Yes;
    std::vector<std::string> expected_requests;
    if (c.first_down) expected_requests.push_back(logged(config.updater.endpoints[0]));
    expected_requests.push_back(logged(c.first_down ? second : first));
    if (downloads) expected_requests.push_back(logged(artifact_address() + c.artifact_query));
    // A connection that closes unanswered may be tried once more on a fresh one: that is the
    // client's business, not a second look at the endpoint.
    auto requests = LocalHttpsServer::instance->requests();
    requests.erase(std::unique(requests.begin(), requests.end(),
                               [](const std::string& a, const std::string& b) {
                                 return a == b && a.ends_with("?hangup=1");
                               }),
                   requests.end());
    EXPECT_EQ(requests, expected_requests);

    const std::string download = logged(artifact_address());
    EXPECT_EQ(accept_headers(download.substr(download.find(' ') + 1)),
              downloads ? std::vector<std::string>{"application/octet-stream"}
                        : std::vector<std::string>{});
  }
}

// The question and the closing message as a person answers them: key presses into the real
// dialogs on the virtual X server.
TEST_F(UpdateCheck, TheRealDialogsAnswerToTheKeyboard) {
  const std::string first = config_.updater.endpoints[0];
  serve_manifest(first, "1.3.0");
  std::thread person([] {
    // Alt+Y is the Yes button's mnemonic; the closing message's only button takes Return.
    const int asked =
        run("timeout 90 xdotool search --sync --onlyvisible --name '^Vorpell Update$' "
            "windowfocus --sync key alt+y");
    EXPECT_EQ(asked, 0);
    const int closed =
        run("timeout 90 xdotool search --sync --onlyvisible --name '^Vorpell Update Installed$' "
            "windowfocus --sync key Return");
    EXPECT_EQ(closed, 0);
  });
  const Outcome outcome = run_check(config_, install_root_, std::nullopt);
  person.join();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(fold_progress(outcome.lines, artifact_.size()),
            (std::vector<std::string>{"updater install prompt result: Yes", kProgress,
                                      "updater download finished"}))
      << outcome.stderr_text;
  EXPECT_EQ(read_file(install_root_ / "bin" / "vorpell"), "program 1.3.0");
}

}  // namespace
}  // namespace vorpell::shell

int main(int argc, char** argv) {
  const vorpell::testing::TempDir root("vorpell-update-check");
  vorpell::shell::g_root = root.path();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vorpell::testing::LocalHttpsServer);
  return RUN_ALL_TESTS();
}
