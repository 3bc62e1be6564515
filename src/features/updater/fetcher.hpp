// What the updater needs from an HTTP client. The program hands in its shared client; tests hand
// in a fake.
#pragma once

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
  // The body, when the request was made without a chunk callback.
  std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Receives the body piece by piece as it arrives, with the response's status and announced
// length (its body stays empty). An error stops the transfer.
using OnChunk = std::function<Status(const HttpResponse& head, std::string_view chunk)>;

// GET `url` with `headers`. Without a chunk callback the body is collected into the response.
// Fails only when no response was received at all (or the chunk callback stopped it); a response
// with any status is a result.
using FetchFn = std::function<Result<HttpResponse>(
    const std::string& url, const HttpHeaders& headers, const OnChunk& on_chunk)>;

// The status as it is shown in messages: its number and, when known, its reason phrase
// ("404 Not Found").
std::string status_text(int status);

}  // namespace vorpell::features::updater
