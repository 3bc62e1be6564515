#include "shell/update_check.hpp"

#include <fmt/format.h>

#include "features/updater/update_flow.hpp"
#include "framework/dialog.hpp"
#include "framework/runtime.hpp"
#include "support/http/http_client.hpp"
#include "support/url/url.hpp"

namespace vorpell::shell {
namespace {

namespace updater = features::updater;

class UpdaterPlugin final : public framework::Plugin {
 public:
  explicit UpdaterPlugin(app::UpdaterConfig config) : config_(std::move(config)) {}
  [[nodiscard]] std::string name() const override { return "updater"; }
  Status initialize(framework::App& app) override {
    updater::UpdaterSettings settings;
    settings.endpoints = config_.endpoints;
    settings.pubkey = config_.pubkey;
    settings.windows_install_mode = config_.windows_install_mode;
    if (!app.manage(std::move(settings))) return Error("the updater is registered twice");
    return {};
  }

 private:
  app::UpdaterConfig config_;
};

// One GET through the shared client, its body collected within the updater's limit. Only a
// request that got no response at all, or whose body the limit or the chunk callback stopped,
// fails.
Result<updater::HttpResponse> fetch(const std::string& address, const updater::HttpHeaders& headers,
                                    const updater::BodyLimit& limit,
                                    const updater::OnChunk& on_chunk) {
  VORPELL_TRY_ASSIGN(const url::Url parsed, url::parse(address));
  updater::HttpResponse response;
  http::Handlers handlers;
  for (const auto& [name, value] : headers) handlers.headers.push_back(name + ": " + value);
  handlers.on_head = [&response, &limit](const http::ResponseHead& head) -> Status {
    response.status = static_cast<int>(head.status);
    response.content_length = head.content_length;
    const bool success = head.status >= 200 && head.status <= 299;
    if (success && head.content_length && *head.content_length > limit.max_bytes) {
      return Error(limit.too_large);
    }
    return {};
  };
  handlers.on_body = [&response, &on_chunk,
                      collect =
                          http::collect_body(response.body, limit.max_bytes, limit.too_large)](
                         std::string_view piece) -> Status {
    if (on_chunk) VORPELL_TRY(on_chunk(response, piece));
    return collect(piece);
  };
  VORPELL_TRY(http::shared_http_client().get(parsed, handlers));
  return response;
}

}  // namespace

std::unique_ptr<framework::Plugin> updater_plugin(app::UpdaterConfig config) {
  return std::make_unique<UpdaterPlugin>(std::move(config));
}

void start_update_check(const framework::App& app, UpdateCheckOptions options) {
  const auto& context = app.state<std::shared_ptr<const app::AppContext>>();
  updater::UpdateApp update;
  update.settings = app.state<updater::UpdaterSettings>();
  update.package_name = context->package_info.package_name;
  update.package_version = context->config.version;
  update.fetch = fetch;
  // A missing dialog facility is a broken build: fail here, not when an update is found. The task
  // keeps its own handle, so the dialogs it reaches through it live as long as it needs them.
  (void)app.state<framework::Dialogs>();
  update.ask_yes_no = [app](const std::string& title, const std::string& text) {
    return app.state<framework::Dialogs>().show(
               {title, text, framework::DialogButtons::YesNo, framework::DialogKind::Info}) ==
           framework::DialogAnswer::Yes;
  };
  update.message = [app](const std::string& title, const std::string& text) {
    (void)app.state<framework::Dialogs>().show(
        {title, text, framework::DialogButtons::Ok, framework::DialogKind::Info});
  };
  update.install_root = std::move(options.install_root);
  update.print_line = updater::print_to_stderr;
  updater::spawn_update_check(
      [finished = std::move(options.finished)](std::function<void()> task) {
        // The check waits on the network and on the user's answer, so it runs on the blocking
        // pool: a stalled download holds its own thread, never a worker.
        (void)framework::Runtime::global().spawn_blocking(
            [task = std::move(task), finished = std::move(finished)] {
              task();
              if (finished) finished();
            });
      },
      std::move(update));
}

}  // namespace vorpell::shell
