// What the updater needs from an HTTP client. The program hands in its shared client; tests hand
// in a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace vorpell::features::updater {

struct HttpResponse {
  int status = 0;
  // The length the response announced, if it announced one.
  std::optional<std::uint64_t> content_length;
  // The body, as far as it has been received.
  std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// How large a body may grow. A body beyond `max_bytes` fails the request with the error
// `too_large`: a successful response's (status 200 to 299) as soon as its announced length says
// so, before any of it is read, and every response's as soon as the pieces received pass it.
struct BodyLimit {
  std::size_t max_bytes = 0;
  std::string too_large;
};

// Told of each piece of the body as it arrives, before it is collected, with the response's status
// and announced length. An error stops the transfer.
using OnChunk = std::function<Status(const HttpResponse& head, std::string_view chunk)>;

// GET `url` with `headers`, collecting the body into the response within `limit`; `on_chunk`, if
// given, sees each piece first. Fails when no response was received at all, when the body passes
// the limit, or when the chunk callback stopped it; a response with any status is a result.
using FetchFn =
    std::function<Result<HttpResponse>(const std::string& url, const HttpHeaders& headers,
                                       const BodyLimit& limit, const OnChunk& on_chunk)>;

// The status as it is shown in messages: its number and, when known, its reason phrase
// ("404 Not Found").
std::string status_text(int status);

}  // namespace vorpell::features::updater
