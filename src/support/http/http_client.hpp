// The program's one HTTP client. Requests stream: the caller sees the response head before any
// body byte is read and each body piece before the next, so size limits hold while reading.
// Redirects are followed here, one request at a time, and every target is shown to the caller
// before it is requested, so a refused target never receives a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/url/url.hpp"

namespace vorpell::http {

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as the response states it
  url::Url address;                             // the final address, after redirects
};

struct Handlers {
  // Extra request headers, each "Name: value"; none by default.
  std::vector<std::string> headers;
  // Asked before a redirect target is requested; an error stops the request with that error.
  std::function<Status(const url::Url& target)> allow_redirect;
  // The head of the final response, before its body; an error stops without reading the body.
  std::function<Status(const ResponseHead& head)> on_head;
  // Each piece of the body as it arrives; an error stops the reading.
  std::function<Status(std::string_view piece)> on_body;
};

// A body handler that collects the response into `body` and refuses it with the error `too_large`
// as soon as what has arrived would pass `max_bytes`.
[[nodiscard]] std::function<Status(std::string_view piece)> collect_body(std::string& body,
                                                                         std::size_t max_bytes,
                                                                         std::string too_large);

// How far a failed request got.
enum class FailureStage {
  none,
  not_sent,     // connecting, name resolution, TLS, or sending the request failed
  no_response,  // no usable response for another reason (invalid request, failed redirect)
  head,         // the caller refused the head or a redirect target
  body,         // reading the body failed, or the caller refused a piece
};

class HttpClient {
 public:
  struct Settings;
  explicit HttpClient(const Settings& settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET for `address`. On failure `*stage` (if given) says how far it got.
  Status get(const url::Url& address, const Handlers& handlers,
             FailureStage* stage = nullptr) const;

 private:
  struct Impl;
  Impl* impl_;
};

// Made on first use. A client that cannot be made ends the process: nothing that needs the
// network could work without it.
const HttpClient& shared_http_client();

}  // namespace vorpell::http
