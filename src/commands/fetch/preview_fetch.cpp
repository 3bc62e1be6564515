/*
 * Downloads one preview file into memory with a size cap, repeating the request only when the
 * failure stage is not_sent.
 */
#include "commands/fetch/preview_fetch.hpp"

#include <fmt/core.h>

#include "support/http/http_client.hpp"

namespace vorpell::commands::fetch {

Result<std::string> fetch_preview_bytes(const url::Url& address) {
  // Has no end condition of its own: attempts 1 and 2 may be repeated, and the third returns its
  // error. Body and handlers are made anew each time, so no bytes carry over between attempts.
  for (int attempt = 1;; ++attempt) {
    std::string body;
    http::Handlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) -> Status {
      if (head.status >= 400 && head.status <= 599) {
        return Error(fmt::format("HTTP status {} for {}", head.status, head.address.href()))
            .context("preview download failed");
      }
      return {};
    };
    // Only what arrives counts: a stated length is not trusted either way.
    handlers.on_body = http::collect_body(body, MAX_PREVIEW_BYTES, "preview is larger than 10 MiB");
    http::FailureStage stage = http::FailureStage::none;
    Status fetched = http::shared_http_client().get(address, handlers, &stage);
    if (fetched.ok()) return body;
    if (stage != http::FailureStage::not_sent || attempt == PREVIEW_FETCH_ATTEMPTS) {
      return std::move(fetched).error();
    }
  }
}

}  // namespace vorpell::commands::fetch
