// The page and the program through the real web view: the command bridge, the page's security
// policy, and navigation away from the application's own pages.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "desktop_fixture.hpp"
#include "framework/runtime.hpp"

namespace vorpell::framework {
namespace {

using test::run_scripts;

// The program side of the round trip: a few commands, one of them answered from a worker.
bool handle_command(const App&, Invoke& call) {
  if (call.name == "echo") {
    auto text = arg<std::string>(call, "text");
    if (!text.ok()) {
      call.responder.answer(Result<nlohmann::json>(text.error()));
      return true;
    }
    call.responder.resolve({{"text", *text}, {"window", call.origin.window_label}});
    return true;
  }
  if (call.name == "fail") {
    call.responder.answer(Status(Error("outer text", Error("inner cause"))));
    return true;
  }
  if (call.name == "slow") {
    Responder responder = call.responder;
    Runtime::global().spawn([responder] { responder.resolve(42); });
    return true;
  }
  // Taken and let go without an answer.
  if (call.name == "dropped") return true;
  return false;
}

// A value crossing back from the page comes as a dictionary whose key order the web engine does
// not keep, so answers are compared as JSON values, not as texts.
std::string canonical(const std::string& result) {
  if (result.rfind("ok:", 0) != 0) return result;
  auto value = nlohmann::json::parse(result.substr(3), nullptr, false);
  return value.is_discarded() ? result : "ok:" + value.dump();
}

struct BridgeCase {
  std::string window;
  std::string script;
  std::string expected;
};

TEST(Bridge, PageCallsReachTheProgramAndTheirAnswersReachThePage) {
  auto built = Builder(test::test_identity())
                   .assets(test::test_assets())
                   .invoke_handler(handle_command)
                   .permissions([](std::string_view key, const CommandOrigin& origin) {
                     return key.rfind("plugin:app|", 0) == 0 && origin.local &&
                            origin.window_label == "Dashboard";
                   })
                   .build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();
  const std::string invoke = "return await window.__VORPELL_BRIDGE__.invoke";
  const std::vector<BridgeCase> cases = {
      {"Dashboard", invoke + "('echo', {text: 'hi'})", R"(ok:{"text":"hi","window":"Dashboard"})"},
      {"Other", invoke + "('echo', {text: 'x'})", R"(ok:{"text":"x","window":"Other"})"},
      {"Dashboard", invoke + "('fail', {})", "error:Error: outer text"},
      {"Dashboard", invoke + "('slow')", "ok:42"},
      {"Dashboard", invoke + "('dropped')", "error:Error: no answer to dropped"},
      {"Dashboard", invoke + "('Echo', {text: 'hi'})", "error:Error: Command Echo not found"},
      {"Dashboard", invoke + "('echo', {})",
       "error:Error: invalid args `text` for command `echo`: command echo missing required key "
       "text"},
      {"Dashboard", invoke + "('echo', {text: 5})",
       "error:Error: invalid args `text` for command `echo`: expected a string, found a number"},
      // The rejection is a real Error whose message is the text alone.
      {"Dashboard",
       "try { await window.__VORPELL_BRIDGE__.invoke('fail', {}); } catch (e) { return [e "
       "instanceof Error, e.message]; }",
       R"(ok:[true,"outer text"])"},
      // Large answers, the same text again and again, arrive whole.
      {"Dashboard",
       "const text = 'k'.repeat(1 << 20); for (let i = 0; i < 20; i++) { const answer = await "
       "window.__VORPELL_BRIDGE__.invoke('echo', {text}); if (answer.text !== text) return i; } "
       "return 'all';",
       R"(ok:"all")"},
      // Framework commands pass the permission hook first.
      {"Dashboard", invoke + "('plugin:app|version')", R"(ok:"9.8.7")"},
      {"Other", invoke + "('plugin:app|version')",
       "error:Error: plugin:app|version not allowed on this window or page"},
      {"Dashboard", invoke + "('plugin:opener|open_url', {url: 'https://example.invalid/'})",
       "error:Error: plugin:opener|open_url not allowed on this window or page"},
      // The bridge exists before the page's own scripts run, and the page cannot replace it.
      {"Dashboard",
       "window.__VORPELL_BRIDGE__ = null; return typeof window.__VORPELL_BRIDGE__.invoke",
       R"(ok:"function")"},
  };

  auto scripts = std::make_shared<std::vector<std::string>>();
  auto results = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> windows;
  for (const auto& c : cases) windows.push_back(c.window);

  const int code = test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    for (const char* label : {"Dashboard", "Other"}) {
      ASSERT_TRUE(app.create_webview_window(test::test_window(label)).ok());
    }
    // Each case runs in its window once both pages have loaded.
    auto loaded = std::make_shared<int>(0);
    for (const char* label : {"Dashboard", "Other"}) {
      testing::when_loaded(app, label, [&, app, loaded] {
        if (++*loaded < 2) return;
        auto next = std::make_shared<std::function<void(std::size_t)>>();
        *next = [&, app, next](std::size_t i) {
          if (i == cases.size()) {
            app.exit(0);
            return;
          }
          testing::evaluate_script(
              app, cases[i].window, cases[i].script, [&, next, i](Result<std::string> result) {
                results->push_back(result.ok() ? "ok:" + *result
                                               : "error:" + result.error().outer());
                (*next)(i + 1);
              });
        };
        (*next)(0);
      });
    }
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(results->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(canonical((*results)[i]), canonical(cases[i].expected)) << cases[i].script;
  }
}

// A loopback HTTP server that counts the requests it receives: a refused navigation never
// sends one, an allowed one would. (The web view may open a connection ahead of a navigation and
// send nothing on it; that is not a request.)
class CountingServer {
 public:
  CountingServer() {
    service_ = g_threaded_socket_service_new(8);
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(
        service_, "run",
        G_CALLBACK(+[](GThreadedSocketService*, GSocketConnection* connection, GObject*,
                       gpointer data) -> gboolean {
          char buffer[64];
          const gssize got =
              g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer,
                                  sizeof buffer, nullptr, nullptr);
          if (got <= 0) return TRUE;
          ++*static_cast<std::atomic<int>*>(data);
          const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>external</p>";
          g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), reply,
                                    sizeof reply - 1, nullptr, nullptr, nullptr);
          g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
          return TRUE;
        }),
        requests_.get());
    g_socket_service_start(service_);
  }
  ~CountingServer() {
    g_socket_service_stop(service_);
    g_object_unref(service_);
  }
  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  [[nodiscard]] int requests() const { return requests_->load(); }

 private:
  GSocketService* service_;
  guint16 port_ = 0;
  // Shared with connection threads that may outlive the test's interest in them.
  std::shared_ptr<std::atomic<int>> requests_ = std::make_shared<std::atomic<int>>(0);
};

TEST(AppPage, ServedWithItsPolicyEnforcedAndNeverLeft) {
  auto built = Builder(test::test_identity()).assets(test::test_assets()).build();
  ASSERT_TRUE(built.ok()) << built.error().chain();
  Application application = std::move(built).value();
  CountingServer server;
  auto results = std::make_shared<std::vector<std::string>>();
  auto scripts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
      "return [window.externalRan === true, window.inlineRan === true, location.href]",
      // A path that names no file yields the document.
      "return (await (await fetch('/settings?x=1')).text()).includes('test page')",
      "location.href = '" + server.url() + "'; return 1",
      "document.getElementById('away').href = '" + server.url() +
          "'; document.getElementById('away').click(); return 1",
      "window.open('" + server.url() + "'); return 1",
      // Time for a navigation, had one been let through, to reach the server.
      "await new Promise(r => setTimeout(r, 1500)); return location.href",
  });

  const int code = test::run_with_watchdog(application, [&](const App& app, const RunEvent& event) {
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    ASSERT_TRUE(app.create_webview_window(test::test_window("Dashboard")).ok());
    testing::when_loaded(app, "Dashboard", [&, app] {
      run_scripts(app, "Dashboard", scripts, results, [app] { app.exit(0); });
    });
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(results->size(), scripts->size());
  EXPECT_EQ((*results)[0], R"(ok:[true,false,"vorpell://localhost/index.html"])");
  EXPECT_EQ((*results)[1], "ok:true");
  EXPECT_EQ((*results)[5], R"(ok:"vorpell://localhost/index.html")");
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace vorpell::framework
