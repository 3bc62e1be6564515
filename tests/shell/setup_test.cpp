// The shell on a real application (virtual X server and session bus of the test services): the
// setup step from the settings file and data folder it finds, the tray handlers, the run-event
// handler, and Restart from the tray menu. The update check that setup starts is pointed at a
// local port where nothing listens, so it ends at once with its one failure line.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/app_context.hpp"
#include "app/soundpack_config.hpp"
#include "app/soundpack_state.hpp"
#include "framework/plugins.hpp"
#include "shell/dashboard.hpp"
#include "shell/setup.hpp"
#include "shell/tray_menu.hpp"
#include "shell/update_check.hpp"
#include "test_page_assets.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "vorpell/common/play_channel.hpp"

namespace vorpell::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// This test program itself, which also plays the program that restarts (see main).
fs::path g_program;

// A pack that loads: one tone, a sound for one key.
void make_pack(const fs::path& folder) {
  fs::create_directories(folder);
  ASSERT_EQ(testing::run("sox -n -r 44100 -c 1 " + testing::quoted(folder / "sound.ogg") +
                         " synth 0.3 sine 440 gain -6"),
            0);
  write_file(folder / "config.json", R"({"name":"Tone","defines":{"KeyA":[0,100]}})");
}

// The program's own context, with the test page and an update endpoint that refuses at once.
std::shared_ptr<const app::AppContext> test_context() {
  auto context = std::make_shared<app::AppContext>(app::build_app_context(test_page_assets()));
  context->config.updater.endpoints = {"https://127.0.0.1:1/releases/update.json"};
  return context;
}

// The single-instance name of the program under test; a second start uses the same.
std::string test_identifier() {
  return "app.vorpell.setuptest" + std::to_string(::getpid());
}

// The program as main() builds it, with the plugins that setup relies on; the single-instance
// claim only where a case starts the program twice.
// `before_setup`, when given, runs on the main thread just before setup, as part of it.
Result<framework::Application> build_program(bool single_instance,
                                             std::function<void()> before_setup = {}) {
  const auto context = test_context();
  framework::Builder builder(framework::AppIdentity{test_identifier(), context->package_info.name,
                                                    context->config.version});
  if (single_instance) builder.plugin(framework::single_instance_plugin(on_second_instance));
  builder.plugin(framework::dialog_plugin()).plugin(updater_plugin(context->config.updater));
  builder.manage(context);
  builder.setup([before_setup = std::move(before_setup)](framework::App& app) {
    if (before_setup) before_setup();
    return setup_app(app);
  });
  return builder.build();
}

// What a start left behind, seen from inside the running program once setup has returned.
struct Started {
  std::string stderr_text;
  bool dashboard_shown = false;
  std::vector<app::SoundOption> sounds;
  std::optional<std::string> current_pack;
  float volume = -1.0F;
  float volume_cell = -1.0F;
  bool pack_in_cell = false;
};

// Starts the program's setup with `roaming` as the user data folder, lets `then` act inside the
// running program (a save, a tray event), and ends the loop.
Started start_program(const fs::path& roaming,
                      const std::function<void(const framework::App&)>& then = {}) {
  ::setenv("XDG_DATA_HOME", roaming.c_str(), 1);
  Started started;
  auto built = build_program(/*single_instance=*/false);
  EXPECT_TRUE(built.ok()) << built.error().chain();
  if (!built.ok()) return started;
  framework::Application application = std::move(built).value();
  const framework::App handle = application.handle();
  const guint watchdog = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        ADD_FAILURE() << "the program did not finish in time";
        static_cast<const framework::App*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      const_cast<framework::App*>(&handle));
  ::testing::internal::CaptureStderr();
  const int code =
      application.run_return([&](const framework::App& app, const framework::RunEvent& event) {
        if (!std::holds_alternative<framework::ReadyEvent>(event)) return;
        started.dashboard_shown = app.get_webview_window(DASHBOARD_LABEL).has_value();
        const auto& state = app.state<std::shared_ptr<app::SoundpackState>>();
        {
          const auto guard = state->lock();
          started.sounds = guard.sounds();
          started.current_pack = app::current_pack_path(guard);
          started.volume = guard.volume();
        }
        started.volume_cell = state->volume_cell()->load();
        started.pack_in_cell = state->pack_holder()->load() != nullptr;
        (void)app.state<klep::AudioPlayer>();
        if (then) then(app);
        app.exit(0);
      });
  started.stderr_text = ::testing::internal::GetCapturedStderr();
  if (code != 99) g_source_remove(watchdog);
  EXPECT_EQ(code, 0);
  ::unsetenv("XDG_DATA_HOME");
  return started;
}

// A save as the volume command makes it.
void save_volume(const framework::App& app, float volume) {
  auto guard = app.state<std::shared_ptr<app::SoundpackState>>()->lock();
  guard.set_volume(volume);
  EXPECT_TRUE(app::save_settings_from_state(guard).ok());
}

class Setup : public ::testing::Test {
 protected:
  fs::path data() const { return roaming_.path() / "app.vorpell.vorpell"; }
  fs::path settings() const { return data() / "soundpack.config.json"; }
  fs::path backup() const { return data() / "soundpack.config.json.bak"; }
  fs::path legacy() const { return roaming_.path() / "xyz.tolvanet.vorpell"; }

  TempDir roaming_;
};

TEST_F(Setup, WithoutReadableSettingsStartsFromTheDefaultsAndKeepsTheFileAtTheFirstSave) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt},
      {"one brace short", R"({"volume": 0.5, "sounds": [{"name": "A", "value": "/s/A"}])"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"volume\": 0.5}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    if (c.file) write_file(settings(), *c.file);

    const Started started = start_program(roaming_.path());
    EXPECT_TRUE(started.dashboard_shown);
    EXPECT_TRUE(started.sounds.empty());
    EXPECT_EQ(started.current_pack, std::nullopt);
    EXPECT_EQ(started.volume, 1.0F);
    EXPECT_EQ(started.volume_cell, 1.0F);
    EXPECT_FALSE(started.pack_in_cell);
    // A start alone writes nothing.
    EXPECT_EQ(fs::exists(settings()), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(read_file(settings()), *c.file);
    }
    EXPECT_FALSE(fs::exists(backup()));

    const Started saved =
        start_program(roaming_.path(), [](const framework::App& app) { save_volume(app, 0.5F); });
    EXPECT_EQ(read_file(settings()), app::serialize_soundpack_config({{}, std::nullopt, 0.5F}));
    if (c.file) {
      EXPECT_EQ(read_file(backup()), *c.file);
      EXPECT_THAT(saved.stderr_text,
                  ::testing::HasSubstr("the settings file could not be read and is kept as " +
                                       backup().string() + "\n"));
    } else {
      EXPECT_FALSE(fs::exists(backup()));
    }
  }
}

TEST_F(Setup, AStoredVolumeIsLimitedInMemoryOnly) {
  struct Case {
    const char* stored;
    float started;
  };
  const Case cases[] = {{"2.0", 1.5F}, {"-1", 0.0F}, {"0.25", 0.25F}, {"1e39", 1.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string file = std::string(R"({"volume": )") + c.stored + "}";
    write_file(settings(), file);
    const Started started = start_program(roaming_.path());
    EXPECT_EQ(started.volume, c.started);
    EXPECT_EQ(started.volume_cell, c.started);
    EXPECT_EQ(read_file(settings()), file);
  }
}

TEST_F(Setup, AStoredPackIsLoadedOrDroppedAtTheNextSave) {
  const fs::path tone = data() / "sounds" / "Tone";
  make_pack(tone);
  const std::vector<app::SoundOption> sounds{{"Tone", tone.string()}, {"Gone", "/nowhere/Gone"}};

  // A pack that loads: only the tray, no window.
  ASSERT_TRUE(app::save_soundpack_config({sounds, tone.string(), 0.5F}, settings()).ok());
  Started started = start_program(roaming_.path());
  EXPECT_FALSE(started.dashboard_shown);
  EXPECT_EQ(started.current_pack, tone.string());
  EXPECT_TRUE(started.pack_in_cell);
  EXPECT_EQ(started.sounds, sounds);

  // A pack that is gone: the dashboard asks for one, the list stays whole, and the next save
  // writes that nothing is loaded.
  ASSERT_TRUE(app::save_soundpack_config({sounds, "/nowhere/Gone", 0.5F}, settings()).ok());
  started =
      start_program(roaming_.path(), [](const framework::App& app) { save_volume(app, 0.75F); });
  EXPECT_TRUE(started.dashboard_shown);
  EXPECT_EQ(started.current_pack, std::nullopt);
  EXPECT_FALSE(started.pack_in_cell);
  EXPECT_EQ(started.sounds, sounds);
  EXPECT_EQ(read_file(settings()), app::serialize_soundpack_config({sounds, std::nullopt, 0.75F}));
}

TEST_F(Setup, MigratesAnOlderInstallationBeforeReadingTheSettings) {
  const fs::path old_tone = legacy() / "sounds" / "Tone";
  make_pack(old_tone);
  ASSERT_TRUE(app::save_soundpack_config({{{"Tone", old_tone.string()}}, old_tone.string(), 0.25F},
                                         legacy() / "soundpack.config.json")
                  .ok());
  const std::string new_tone = (data() / "sounds" / "Tone").string();

  const Started started = start_program(roaming_.path());
  EXPECT_EQ(started.current_pack, new_tone);
  EXPECT_FALSE(started.dashboard_shown);
  EXPECT_EQ(started.volume, 0.25F);
  EXPECT_EQ(started.sounds, (std::vector<app::SoundOption>{{"Tone", new_tone}}));
  EXPECT_EQ(read_file(settings()),
            app::serialize_soundpack_config({{{"Tone", new_tone}}, new_tone, 0.25F}));
  EXPECT_THAT(started.stderr_text, ::testing::Not(::testing::HasSubstr("failed to migrate")));

  // A legacy file that does not parse: one line, then a start from the defaults.
  fs::remove_all(data());
  write_file(legacy() / "soundpack.config.json", "{\"volume\": 1,\n\"volume\": 1}");
  const Started failed = start_program(roaming_.path());
  EXPECT_THAT(failed.stderr_text,
              ::testing::HasSubstr("failed to migrate legacy Vorpell data: duplicate field "
                                   "`volume` at line 2 column 8\n"));
  EXPECT_TRUE(failed.dashboard_shown);
  EXPECT_TRUE(failed.sounds.empty());
  EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(Setup, TheTrayOpensTheDashboardOnTheLeftButtonsReleaseAndFromItsMenu) {
  make_pack(data() / "sounds" / "Tone");
  const std::string tone = (data() / "sounds" / "Tone").string();
  ASSERT_TRUE(app::save_soundpack_config({{{"Tone", tone}}, tone, 1.0F}, settings()).ok());
  using framework::MouseButton;
  using framework::MouseButtonState;
  using Kind = framework::TrayIconEvent::Kind;
  struct Case {
    const char* name;
    std::function<void(const framework::App&)> act;
    bool opens;
  };
  const auto icon = [](Kind kind, MouseButton button, MouseButtonState state) {
    return [=](const framework::App& app) {
      framework::TrayIconEvent event;
      event.kind = kind;
      event.button = button;
      event.button_state = state;
      on_tray_icon_event(app, event);
    };
  };
  const auto menu = [](std::string id) {
    return [id](const framework::App& app) { on_tray_menu_event(app, framework::MenuEvent{id}); };
  };
  const Case cases[] = {
      {"left button up", icon(Kind::Click, MouseButton::Left, MouseButtonState::Up), true},
      {"left button down", icon(Kind::Click, MouseButton::Left, MouseButtonState::Down), false},
      {"right button up", icon(Kind::Click, MouseButton::Right, MouseButtonState::Up), false},
      {"middle button up", icon(Kind::Click, MouseButton::Middle, MouseButtonState::Up), false},
      {"double click", icon(Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up), false},
      {"menu: Dashboard", menu("DisplayDashboard"), true},
      {"menu: the version line", menu("AppVersion"), false},
      {"menu: an unknown entry", menu("dashboard"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool opened = false;
    const Started started = start_program(roaming_.path(), [&](const framework::App& app) {
      c.act(app);
      opened = app.get_webview_window(DASHBOARD_LABEL).has_value();
    });
    EXPECT_FALSE(started.dashboard_shown);
    EXPECT_EQ(opened, c.opens);
  }
}

// A second start reaches the first while the first's main thread is still in setup; once setup
// returns, the hand-over shows the dashboard.
TEST_F(Setup, ASecondStartDuringSetupShowsTheDashboardOnceSetupIsDone) {
  const fs::path tone = data() / "sounds" / "Tone";
  make_pack(tone);
  testing::write_file(settings(), app::serialize_soundpack_config(
                                      {{{"Tone", tone.string()}}, tone.string(), 1.0F}));

  int second_status = -1;
  pid_t second = -1;
  // Everything the second start needs is made before the fork: the child only runs exec.
  ::setenv("VORPELL_SHELL_SECOND_START", test_identifier().c_str(), 1);
  const auto start_second = [&second] {
    second = ::fork();
    if (second == 0) {
      ::execl(g_program.c_str(), g_program.c_str(), "second start", nullptr);
      ::_exit(127);
    }
    // Time for the second start to reach the first, whose main thread is held here.
    std::this_thread::sleep_for(1s);
  };
  ::setenv("XDG_DATA_HOME", roaming_.path().c_str(), 1);
  auto built = build_program(/*single_instance=*/true, start_second);
  ASSERT_TRUE(built.ok()) << built.error().chain();
  framework::Application application = std::move(built).value();
  bool shown_at_ready = true;
  struct Poll {
    framework::App app;
    int polls = 0;
  };
  const int code =
      application.run_return([&](const framework::App& app, const framework::RunEvent& event) {
        if (!std::holds_alternative<framework::ReadyEvent>(event)) return;
        // The stored pack loaded, so setup itself showed no window.
        shown_at_ready = app.get_webview_window(DASHBOARD_LABEL).has_value();
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer data) -> gboolean {
              auto* poll = static_cast<Poll*>(data);
              if (poll->app.get_webview_window(DASHBOARD_LABEL)) {
                poll->app.exit(0);
                return G_SOURCE_REMOVE;
              }
              if (++poll->polls == 1200) {
                ADD_FAILURE() << "the hand-over did not show the dashboard";
                poll->app.exit(99);
                return G_SOURCE_REMOVE;
              }
              return G_SOURCE_CONTINUE;
            },
            new Poll{app}, [](gpointer data) { delete static_cast<Poll*>(data); });
      });
  if (second > 0) ::waitpid(second, &second_status, 0);
  ::unsetenv("VORPELL_SHELL_SECOND_START");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(shown_at_ready);
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0)
      << "the second start ends with 0 after handing over, status " << second_status;
}

TEST(RunEvents, ClosingTheDashboardKeepsTheProgramInTheTrayAndAnExitWithACodeAlwaysGoesAhead) {
  using framework::ExitRequestedEvent;
  using framework::WindowEvent;
  using framework::WindowEventKind;
  const framework::App app(nullptr);  // the handler does not use it
  // Whether the handler cancels an exit request with this code.
  const auto exit_cancelled = [&](RunEventState& state, std::optional<int> code) {
    auto cancelled = std::make_shared<bool>(false);
    on_run_event(state, app, framework::RunEvent(ExitRequestedEvent(code, cancelled)));
    return *cancelled;
  };
  const auto close = [&](RunEventState& state, const char* label) {
    on_run_event(state, app,
                 framework::RunEvent(WindowEvent{label, WindowEventKind::CloseRequested}));
  };

  RunEventState state;
  EXPECT_FALSE(exit_cancelled(state, std::nullopt)) << "no window was closed";
  close(state, "Other");
  EXPECT_FALSE(exit_cancelled(state, std::nullopt)) << "not the dashboard";
  close(state, DASHBOARD_LABEL);
  on_run_event(state, app,
               framework::RunEvent(WindowEvent{DASHBOARD_LABEL, WindowEventKind::Destroyed}));
  EXPECT_FALSE(exit_cancelled(state, 0)) << "Quit after closing the dashboard";
  EXPECT_FALSE(exit_cancelled(state, framework::kRestartExitCode));
  EXPECT_TRUE(exit_cancelled(state, std::nullopt)) << "the close is remembered through coded exits";
  EXPECT_FALSE(exit_cancelled(state, std::nullopt)) << "one close cancels one exit";
}

// The tray's Restart: this test program runs a small program of its own (see main) that
// restarts itself from the tray menu; the restarted process writes its arguments down.
TEST(Restart, TheTrayMenuStartsTheProgramAgainWithTheSameArguments) {
  const TempDir dir;
  const std::string command = "VORPELL_SHELL_RESTART_DIR=" + testing::quoted(dir.path()) + " " +
                              testing::quoted(g_program) + " restart-scenario 'an argument'";
  EXPECT_EQ(testing::run(command), 0) << "the restarting process ends with 0";
  const fs::path written = dir / "restarted";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(written) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_file(written), "restart-scenario\nan argument\n");
}

// The program that restarts from its tray menu, and the one that its restart starts.
int restart_scenario(const fs::path& dir, int argc, char** argv) {
  if (fs::exists(dir / "started")) {
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    write_file(dir / "restarted.tmp", args);
    fs::rename(dir / "restarted.tmp", dir / "restarted");
    return 0;
  }
  write_file(dir / "started", "");
  auto built = framework::Builder(
                   framework::AppIdentity{"app.vorpell.restarttest" + std::to_string(::getpid()),
                                          "Vorpell Restart Test", "1.2.0"})
                   .build();
  if (!built.ok()) return 90;
  framework::Application application = std::move(built).value();
  // Restart never returns; reaching the end of the loop is a failure.
  return application.run_return([](const framework::App& app, const framework::RunEvent& event) {
    if (std::holds_alternative<framework::ReadyEvent>(event)) {
      on_tray_menu_event(app, framework::MenuEvent{"Restart"});
      app.exit(91);
    }
  });
}

}  // namespace
}  // namespace vorpell::shell

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("VORPELL_SHELL_RESTART_DIR")) {
    return vorpell::shell::restart_scenario(dir, argc, argv);
  }
  if (const char* identifier = std::getenv("VORPELL_SHELL_SECOND_START")) {
    // A second start of the program: it hands over to the first and ends inside build(); it
    // never gets as far as running.
    auto built = vorpell::framework::Builder(
                     vorpell::framework::AppIdentity{identifier, "Vorpell Setup Test", "1.2.0"})
                     .plugin(vorpell::framework::single_instance_plugin(nullptr))
                     .build();
    return built.ok() ? 3 : 4;
  }
  vorpell::shell::g_program = std::filesystem::read_symlink("/proc/self/exe");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
