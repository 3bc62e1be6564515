// The page's commands through the dispatcher, with a real application handle on the desktop
// (virtual X server), the real pack state and play channel, real packs made by sox, and the
// local HTTPS server standing in for the maker's hosts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/soundpack_config.hpp"
#include "app/soundpack_state.hpp"
#include "commands/fetch/preview_cache.hpp"
#include "commands/invoke_handler.hpp"
#include "framework/plugins.hpp"
#include "framework/runtime.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/local_https_server.hpp"
#include "testing/temp_dir.hpp"
#include "vorpell/common/play_channel.hpp"

namespace vorpell::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorpell::testing::LocalHttpsServer;
using vorpell::testing::read_file;

fs::path g_root;  // everything this program writes
std::optional<framework::App> g_app;
std::optional<klep::PlayReceiver> g_receiver;

fs::path fixtures() {
  return g_root / "fixtures";
}
fs::path data_folder() {
  return g_root / "data" / g_app->identity().identifier;
}

struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  std::string payload;  // JSON text, or the error text
};

// A call handed to the dispatcher as the bridge hands it, whose answer may come later.
struct PendingCall {
  struct Box {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::pair<bool, std::string>> answer;
  };
  bool handled = false;
  std::shared_ptr<Box> box = std::make_shared<Box>();

  // The answer, if it comes within `limit`.
  [[nodiscard]] Answer wait(std::chrono::seconds limit) const {
    Answer result;
    result.handled = handled;
    std::unique_lock lock(box->mutex);
    if (handled) box->ready.wait_for(lock, limit, [&] { return box->answer.has_value(); });
    if (box->answer) {
      result.answered = true;
      result.ok = box->answer->first;
      result.payload = box->answer->second;
    }
    return result;
  }
};

PendingCall send(const std::string& name, const std::string& args) {
  PendingCall pending;
  framework::Invoke invoke{name,
                           nlohmann::json::parse(args),
                           {},
                           framework::Responder([box = pending.box](bool ok, std::string payload) {
                             std::lock_guard lock(box->mutex);
                             box->answer.emplace(ok, std::move(payload));
                             box->ready.notify_all();
                           })};
  pending.handled = invoke_handler(*g_app, invoke);
  return pending;
}

// Calls the dispatcher as the bridge does and waits for the answer of a handled call.
Answer call(const std::string& name, const char* args = "{}") {
  return send(name, args).wait(60s);
}

void expect_null(const Answer& answer) {
  EXPECT_TRUE(answer.handled);
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
}
void expect_error(const Answer& answer, const std::string& text) {
  EXPECT_TRUE(answer.handled);
  EXPECT_FALSE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, text);
}

// What reaches the play channel over `duration`.
std::vector<klep::PlayRequest> collect_for(std::chrono::milliseconds duration) {
  std::vector<klep::PlayRequest> got;
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    while (auto request = g_receiver->try_recv()) got.push_back(std::move(*request));
    std::this_thread::sleep_for(5ms);
  }
  return got;
}
// Waits for the first request (a preview's first press), up to two seconds.
std::optional<klep::PlayRequest> first_request() {
  for (int i = 0; i < 400; ++i) {
    if (auto request = g_receiver->try_recv()) return request;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// What the opener's recording handler was last started with, one argument per line.
std::string opened() {
  const fs::path out = g_root / "opened";
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(50ms);
  std::string text = read_file(out);
  fs::remove(out);
  return text;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int run = 0;
    folder_ = g_root / ("case-" + std::to_string(++run));
    fs::create_directories(folder_);
    settings_ = folder_ / app::kSettingsFileName;
    fresh_state(settings_);
    while (g_receiver->try_recv()) {
    }
    LocalHttpsServer::instance->clear_requests();
  }
  void TearDown() override {
    // Let a preview that a test started finish its typing before the next one listens.
    call("stop_preview");
    std::this_thread::sleep_for(400ms);
  }

  static void fresh_state(const fs::path& settings) {
    *g_app->try_state<std::shared_ptr<app::SoundpackState>>() =
        std::make_shared<app::SoundpackState>(std::vector<app::SoundOption>{}, settings, nullptr,
                                              1.0F);
  }
  static app::SoundpackState& state() {
    return **g_app->try_state<std::shared_ptr<app::SoundpackState>>();
  }
  app::SoundpackConfig saved() const {
    auto config = app::parse_soundpack_config(read_file(settings_));
    EXPECT_TRUE(config.ok()) << settings_;
    return config.ok() ? *config : app::SoundpackConfig{};
  }

  fs::path folder_;
  fs::path settings_;
};

TEST_F(CommandsTest, NamesAreMatchedExactlyAndArgumentsDecodedByTheBridgeRules) {
  for (const char* name : {"Get_sounds", "get_sounds ", "getSounds", ""}) {
    const Answer answer = call(name);
    EXPECT_FALSE(answer.handled) << name;
    EXPECT_FALSE(answer.answered) << name;
  }
  const struct {
    const char* name;
    const char* args;
    const char* error;
  } refusals[] = {
      {"update_volume", R"({"volume":"0.8"})",
       "invalid args `volume` for command `update_volume`: expected a number, found a string"},
      {"update_volume", R"({})",
       "invalid args `volume` for command `update_volume`: command update_volume missing "
       "required key volume"},
      {"set_auto_launch", R"({"enabled":1})",
       "invalid args `enabled` for command `set_auto_launch`: expected a boolean, found a number"},
      {"select_sound", R"({"sound":5})",
       "invalid args `sound` for command `select_sound`: expected a string, found a number"},
      {"download_sound", R"({})",
       "invalid args `url` for command `download_sound`: command download_sound missing "
       "required key url"},
      {"preview_catalog_pack", R"({"id":null})",
       "invalid args `id` for command `preview_catalog_pack`: expected a string, found null"},
      {"open_external_url", R"({"url":["https://vorpell.app/"]})",
       "invalid args `url` for command `open_external_url`: expected a string, found an array"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    expect_error(call(r.name, r.args), r.error);
  }
  EXPECT_FALSE(fs::exists(settings_));
}

TEST_F(CommandsTest, VolumeIsClampedSavedAndReadBackAsTheShortestDecimal) {
  const struct {
    const char* args;
    float stored;
    const char* read_back;
  } cases[] = {
      {R"({"volume":2})", 1.5F, "1.5"},
      {R"({"volume":-1})", 0.0F, "0.0"},
      {R"({"volume":0.8})", 0.8F, "0.8"},
      {R"({"volume":1})", 1.0F, "1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    expect_null(call("update_volume", c.args));
    EXPECT_EQ(state().lock().volume(), c.stored);
    EXPECT_EQ(state().volume_cell()->load(), c.stored);
    EXPECT_EQ(saved().volume, c.stored);
    EXPECT_EQ(call("get_volume").payload, c.read_back);
  }
  // A volume beyond the 32-bit range is infinite and refused; nothing changes.
  const std::string before = read_file(settings_);
  expect_error(call("update_volume", R"({"volume":1e39})"), "volume must be finite");
  EXPECT_EQ(call("get_volume").payload, "1.0");
  EXPECT_EQ(read_file(settings_), before);
}

TEST_F(CommandsTest, ListsAndSelectionStartEmpty) {
  EXPECT_EQ(call("get_sounds").payload, "[]");
  EXPECT_EQ(call("get_selected_sound").payload, "null");
}

TEST_F(CommandsTest, SelectingAPackLoadsItSwapsItInAndRecordsIt) {
  const std::string typewriter = (fixtures() / "packs" / "Typewriter").string();
  const std::string mismatch = (fixtures() / "packs" / "Mismatch").string();
  const std::string args = nlohmann::json{{"sound", typewriter}}.dump();
  expect_null(call("select_sound", args.c_str()));
  EXPECT_EQ(call("get_selected_sound").payload, nlohmann::json(typewriter).dump());
  EXPECT_EQ(saved().current_sound, typewriter);
  const auto playing = state().pack_holder()->load();
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->path, typewriter);
  EXPECT_EQ(playing->sounds.size(), 24u);

  // A pack that does not load leaves the previous one playing and the file as it was.
  const std::string before = read_file(settings_);
  const std::string bad = nlohmann::json{{"sound", mismatch}}.dump();
  expect_error(call("select_sound", bad.c_str()), "audio sample rate mismatch");
  EXPECT_EQ(state().pack_holder()->load(), playing);
  EXPECT_EQ(read_file(settings_), before);

  // Selecting the current pack again loads it afresh.
  expect_null(call("select_sound", args.c_str()));
  EXPECT_NE(state().pack_holder()->load(), playing);
}

TEST_F(CommandsTest, AFailedSaveAfterASelectionLeavesTheNewPackCurrent) {
  // The settings file's folder cannot be made: a plain file is in the way.
  std::ofstream(folder_ / "blocker") << "x";
  fresh_state(folder_ / "blocker" / app::kSettingsFileName);
  const std::string typewriter = (fixtures() / "packs" / "Typewriter").string();
  const std::string args = nlohmann::json{{"sound", typewriter}}.dump();
  const Answer answer = call("select_sound", args.c_str());
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.payload.empty());
  EXPECT_EQ(call("get_selected_sound").payload, nlohmann::json(typewriter).dump());
  ASSERT_NE(state().pack_holder()->load(), nullptr);
}

// Presses and releases among the requests, for bare key events.
std::pair<int, int> count_strokes(const std::vector<klep::PlayRequest>& requests) {
  int presses = 0;
  int releases = 0;
  for (const auto& request : requests) {
    const auto* event = request.event();
    if (event == nullptr) continue;
    presses += event->kind == listen_key::KeyEventKind::KeyPress;
    releases += event->kind == listen_key::KeyEventKind::KeyRelease;
  }
  return {presses, releases};
}

TEST_F(CommandsTest, ANewerPreviewOrAStopEndsTheOlderTypingAtItsNextStroke) {
  // Each case starts a preview, waits for its first press, then does `then`.
  const struct {
    const char* then;
    int presses;  // over both previews, the first press included
  } cases[] = {
      {"preview_pack_sound", 1 + 3},
      {"stop_preview", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    expect_null(call("preview_pack_sound"));
    const auto first = first_request();
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(first->event(), nullptr);
    EXPECT_EQ(first->event()->kind, listen_key::KeyEventKind::KeyPress);
    expect_null(call(c.then));
    auto rest = collect_for(2000ms);
    rest.insert(rest.begin(), *first);
    // Every press is followed by its release, also in the typing that was stopped.
    EXPECT_EQ(count_strokes(rest), std::make_pair(c.presses, c.presses));
  }
}

TEST_F(CommandsTest, DownloadInstallsThePackAndRecordsItOnce) {
  const char* args = R"({"url":"https://vorpell.app/packs/Typewriter.tar"})";
  expect_null(call("download_sound", args));
  const fs::path installed = data_folder() / "sounds" / "Typewriter";
  EXPECT_TRUE(fs::is_regular_file(installed / "config.json"));
  const nlohmann::json entry = {{"name", "Typewriter"}, {"value", installed.string()}};
  EXPECT_EQ(call("get_sounds").payload, nlohmann::json::array({entry}).dump());
  EXPECT_EQ(saved().sounds, (std::vector<app::SoundOption>{{"Typewriter", installed.string()}}));
  for (const auto& item : fs::directory_iterator(data_folder() / "sounds")) {
    EXPECT_EQ(item.path().filename().string().rfind(".staging-", 0), std::string::npos);
  }

  // Again: the folder is replaced, the list keeps one entry and the file is not written.
  fs::remove(settings_);
  expect_null(call("download_sound", args));
  EXPECT_EQ(call("get_sounds").payload, nlohmann::json::array({entry}).dump());
  EXPECT_FALSE(fs::exists(settings_));

  expect_error(call("download_sound", R"({"url":"http://vorpell.app/packs/Typewriter.tar"})"),
               "sound downloads must use HTTPS URLs");
}

std::vector<std::string> preview_requests() {
  std::vector<std::string> lines;
  for (const auto& line : LocalHttpsServer::instance->requests()) {
    if (line.find("/previews/") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST_F(CommandsTest, CatalogPreviewsAreFetchedOnceBuiltAndTypedFromThePreviewPack) {
  for (const char* id : {"", "Soft-keys", "soft_keys", "s\xC3\xA9",
                         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    ::testing::internal::CaptureStderr();
    const std::string args = nlohmann::json{{"id", id}}.dump();
    expect_error(call("preview_catalog_pack", args.c_str()), "invalid pack id");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_TRUE(preview_requests().empty());

  expect_null(call("preview_catalog_pack", R"({"id":"soft-keys"})"));
  EXPECT_EQ(preview_requests(),
            (std::vector<std::string>{"cdn.vorpell.app /previews/soft-keys/config.json",
                                      "cdn.vorpell.app /previews/soft-keys/sound.flac"}));
  const auto typed = collect_for(1600ms);
  // Four strokes of a press and a release: the preview pack's own sounds, or a silent reset
  // for keys it has none for; never a bare key that the current pack would play.
  ASSERT_EQ(typed.size(), 8u);
  for (const auto& request : typed) {
    if (request.resolved() == nullptr) {
      ASSERT_NE(request.event(), nullptr);
      EXPECT_EQ(request.event()->kind, listen_key::KeyEventKind::Reset);
    }
  }

  // The second preview of the same pack comes from the cache.
  LocalHttpsServer::instance->clear_requests();
  expect_null(call("preview_catalog_pack", R"({"id":"soft-keys"})"));
  EXPECT_TRUE(preview_requests().empty());
  EXPECT_EQ(collect_for(1600ms).size(), 8u);
}

TEST_F(CommandsTest, CatalogPreviewFailuresReportOnlyDownloadsOnStandardError) {
  ::testing::internal::CaptureStderr();
  expect_error(call("preview_catalog_pack", R"({"id":"missing"})"), "preview download failed");
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("preview missing: preview download failed: ", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // The sound file is not asked for once the configuration failed.
  EXPECT_EQ(preview_requests(),
            (std::vector<std::string>{"cdn.vorpell.app /previews/missing/config.json"}));

  ::testing::internal::CaptureStderr();
  expect_error(call("preview_catalog_pack", R"({"id":"no-keys"})"), "preview has no keys");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A failure starts no typing and caches nothing: the next request fetches again.
  EXPECT_TRUE(collect_for(300ms).empty());
  LocalHttpsServer::instance->clear_requests();
  expect_error(call("preview_catalog_pack", R"({"id":"no-keys"})"), "preview has no keys");
  EXPECT_EQ(preview_requests().size(), 2u);
}

TEST_F(CommandsTest, StalledServersHoldNoWorkerSoEveryOtherCommandStillAnswers) {
  // Servers that send a head and then nothing, for more downloads and previews than the run time
  // has workers: had any of them held a worker, the selection and the preview below would wait
  // for ever behind them.
  const std::size_t stalled = framework::Runtime::global().worker_count() + 2;
  std::vector<PendingCall> waiting;
  for (std::size_t i = 0; i < stalled; ++i) {
    if (i % 2 == 0) {
      const std::string address = fmt::format("https://vorpell.app/packs/Slow{}.tar?stall=1", i);
      waiting.push_back(send("download_sound", nlohmann::json{{"url", address}}.dump()));
    } else {
      waiting.push_back(send("preview_catalog_pack",
                             nlohmann::json{{"id", fmt::format("stalled-{}", i)}}.dump()));
    }
  }
  const auto stalled_requests = [] {
    std::size_t count = 0;
    for (const auto& line : LocalHttpsServer::instance->requests()) {
      count +=
          line.find("stall=1") != std::string::npos || line.find("/stalled-") != std::string::npos;
    }
    return count;
  };
  // Each reaches the server at once: none waits for a thread that a stalled one holds.
  for (int i = 0; i < 1200 && stalled_requests() < stalled; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(stalled_requests(), stalled);

  EXPECT_EQ(call("get_volume").payload, "1.0");
  const std::string typewriter = (fixtures() / "packs" / "Typewriter").string();
  expect_null(call("select_sound", nlohmann::json{{"sound", typewriter}}.dump().c_str()));
  // A preview that is not in the cache yet: it needs the network and the decoder.
  const fs::path previews = LocalHttpsServer::instance->root / "previews";
  fs::copy(previews / "soft-keys", previews / "late-keys",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  expect_null(call("preview_catalog_pack", R"({"id":"late-keys"})"));
  EXPECT_EQ(collect_for(1600ms).size(), 8u);
  for (const PendingCall& pending : waiting) EXPECT_FALSE(pending.wait(0s).answered);

  // Once the servers give up, every stalled command answers with the client's error.
  ::testing::internal::CaptureStderr();
  LocalHttpsServer::instance->release_stalled();
  for (const PendingCall& pending : waiting) {
    const Answer answer = pending.wait(60s);
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok) << answer.payload;
  }
  (void)::testing::internal::GetCapturedStderr();
  LocalHttpsServer::instance->stall_again();
}

TEST_F(CommandsTest, LinksAndTheSoundsFolderReachTheOpener) {
  fs::remove_all(data_folder() / "sounds");
  expect_null(call("open_sounds_folder"));
  EXPECT_TRUE(fs::is_directory(data_folder() / "sounds"));
  EXPECT_EQ(opened(), (data_folder() / "sounds").string() + "\n");

  // The address is opened as the parser writes it back.
  expect_null(call("open_external_url", R"({"url":"https://WWW.Vorpell.app/a/./b/../c"})"));
  EXPECT_EQ(opened(), "https://www.vorpell.app/a/c\n");
  expect_error(call("open_external_url", R"({"url":"https://cdn.vorpell.app/"})"),
               "external link host is not allowed");
}

TEST_F(CommandsTest, StartAtLoginSwitchesOnAndOff) {
  for (const bool enabled : {true, false}) {
    const std::string args = nlohmann::json{{"enabled", enabled}}.dump();
    expect_null(call("set_auto_launch", args.c_str()));
    EXPECT_EQ(call("is_auto_launch_enabled").payload, enabled ? "true" : "false");
  }
}

}  // namespace
}  // namespace vorpell::commands

namespace {

// Private XDG folders, before GLib reads them: the data folder, the autostart folder, and a
// recording handler as the default for web addresses and folders.
void make_private_desktop(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "empty");
  const fs::path script = root / "record.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (root / "opened.tmp").string()
                        << "\"\nmv \"" << (root / "opened.tmp").string() << "\" \""
                        << (root / "opened").string() << "\"\n";
  ::chmod(script.c_str(), 0755);
  std::ofstream(root / "data" / "applications" / "vorpell-record.desktop")
      << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;inode/directory;\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=vorpell-record.desktop\n"
         "inode/directory=vorpell-record.desktop\n";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
}

class DesktopApp : public ::testing::Environment {
 public:
  void SetUp() override {
    using namespace vorpell;
    namespace fs = std::filesystem;
    const std::string make = std::string(VORPELL_COMMAND_FIXTURES_SCRIPT) + " " +
                             (commands::g_root / "fixtures").string();
    ASSERT_EQ(vorpell::testing::run(make), 0);
    fs::copy(commands::g_root / "fixtures" / "server",
             vorpell::testing::LocalHttpsServer::instance->root, fs::copy_options::recursive);

    auto built = framework::Builder(
                     framework::AppIdentity{"app.vorpell.commandstest" + std::to_string(::getpid()),
                                            "Vorpell Commands Test", "1.0.0"})
                     .plugin(framework::opener_plugin())
                     .plugin(framework::autostart_plugin())
                     .build();
    ASSERT_TRUE(built.ok()) << built.error().chain();
    application_.emplace(std::move(built).value());
    commands::g_app = application_->handle();
    auto [sender, receiver] = klep::make_play_channel();
    commands::g_receiver.emplace(std::move(receiver));
    ASSERT_TRUE(commands::g_app->manage(klep::AudioPlayer(std::move(sender))));
    ASSERT_TRUE(commands::g_app->manage(std::shared_ptr<app::SoundpackState>()));
    ASSERT_TRUE(commands::g_app->manage(std::make_shared<commands::fetch::PreviewCache>()));
  }

 private:
  std::optional<vorpell::framework::Application> application_;
};

}  // namespace

int main(int argc, char** argv) {
  const vorpell::testing::TempDir root("vorpell-commands");
  vorpell::commands::g_root = root.path();
  make_private_desktop(vorpell::commands::g_root);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vorpell::testing::LocalHttpsServer);
  ::testing::AddGlobalTestEnvironment(new DesktopApp);
  return RUN_ALL_TESTS();
}
