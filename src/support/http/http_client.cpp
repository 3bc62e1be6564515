/*
 * Runs GET requests through libcurl and feeds each response to the caller's handlers as it
 * arrives. Each hop gets its own easy handle and Exchange; the C callbacks pass header lines and
 * body pieces to the Exchange, which records why a transfer was stopped. Afterwards get reads that
 * record to choose between following a redirect, an error and success. The handles share caches
 * through the client's share object, under its own locks. The shared client is built once, from
 * settings that can be replaced only until then.
 */
#include "support/http/http_client.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/core.h>

#include "support/c_callback.hpp"
#include "support/http/http_client_settings.hpp"

namespace vorpell::http {
namespace {

// As many redirects as a browser would follow before giving up.
constexpr int kMaxRedirects = 10;

// Consulted only when no complete final head has arrived. Codes outside the list, a timeout among
// them, count as no_response.
bool is_not_sent(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

// Only `line` is folded to lower case, so `prefix` must already be lower case. The folding is
// ASCII and ignores the locale.
bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// Line endings are stripped at the back only, which is where curl leaves them on a header line.
// The bare line ending that closes a head therefore trims to nothing, and on_header_line relies on
// that.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow. A longer, empty or signed text counts as no
  // stated length.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its response, as the curl callbacks see it.
struct Exchange {
  // Both pointers are borrowed from get, whose objects outlive the transfer.
  const Handlers* handlers = nullptr;
  const url::Url* address = nullptr;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  bool head_done = false;
  bool redirect = false;
  std::optional<Error> refused;  // the caller's error, from the head or the body
  FailureStage refused_at = FailureStage::none;
  // What a callback threw (running out of memory while collecting the body, most likely). It is
  // made into the request's error once the transfer has stopped.
  std::exception_ptr thrown;
  FailureStage thrown_at = FailureStage::none;

  // Runs one callback's body; an exception stops the transfer, as a refusal does.
  template <class Body>
  std::size_t guarded(FailureStage stage, Body&& body) noexcept {
    // Returning 0 for a non-empty piece tells curl that it was not consumed, which ends the
    // transfer.
    return guard_c_callback(body, [this, stage](std::exception_ptr caught) -> std::size_t {
      thrown = std::move(caught);
      thrown_at = stage;
      return 0;
    });
  }

  // Takes one header line at a time and collects the few fields needed until the empty line that
  // closes the head. Returning the line's size lets the transfer go on; returning 0 stops it.
  std::size_t on_header_line(std::string_view line) {
    if (starts_with_nocase(line, "http/")) {
      // A new status line: an interim 1xx head is over, or this is the first.
      status = 0;
      // Fields of an earlier head must not leak into the final one, which may not state them
      // itself.
      content_length.reset();
      location.reset();
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
        // Text that is no number gives 0, which never passes the check for a final head below.
        status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
      }
    } else if (starts_with_nocase(line, "content-length:")) {
      content_length = parse_length(trim(line.substr(15)));
    } else if (starts_with_nocase(line, "location:")) {
      location = std::string(trim(line.substr(9)));
    } else if (trim(line).empty() && status >= 200) {
      // Interim heads end with an empty line too, but their status is below 200, so they never get
      // here. A redirect status without a location is handed to the caller like any other
      // response.
      head_done = true;
      if (is_redirect_status(status) && location) {
        redirect = true;
        return 0;  // the target is judged before anything else happens
      }
      if (handlers->on_head) {
        Status verdict = handlers->on_head(ResponseHead{status, content_length, *address});
        if (!verdict.ok()) {
          refused = std::move(verdict).error();
          refused_at = FailureStage::head;
          return 0;
        }
      }
    }
    return line.size();
  }

  // Without a body handler the pieces are dropped but still reported as consumed, so the transfer
  // runs to its end.
  std::size_t on_body(std::string_view piece) {
    if (handlers->on_body) {
      Status verdict = handlers->on_body(piece);
      if (!verdict.ok()) {
        refused = std::move(verdict).error();
        refused_at = FailureStage::body;
        return 0;
      }
    }
    return piece.size();
  }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  return exchange->guarded(FailureStage::head, [&] {
    return exchange->on_header_line(std::string_view(data, size * count));
  });
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  return exchange->guarded(FailureStage::body,
                           [&] { return exchange->on_body(std::string_view(data, size * count)); });
}

// Read and written only with settings_mutex held, as is client_made.
HttpClient::Settings& pending_settings() {
  static HttpClient::Settings settings;
  return settings;
}
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool& client_made() {
  static bool made = false;
  return made;
}

}  // namespace

struct HttpClient::Impl {
  Settings settings;
  CURLSH* share = nullptr;
  curl_slist* connect_to = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enumeration, so that a name
  // lookup does not wait for a change to the TLS session cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // A lock that cannot be taken is a broken program, not an error to report: it ends the process
  // here rather than unwinding through the library.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    // The requested access kind is ignored: readers take the mutex exclusively too.
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(const Settings& settings) : impl_(new Impl) {
  impl_->settings = settings;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  impl_->share = curl_share_init();
  if (impl_->share == nullptr) std::abort();
  // Requests share name lookups, TLS sessions and open connections.
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The callbacks get impl_ back as their user pointer, so it has to outlive the share object.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  if (!settings.connect_to.empty()) {
    // The whole setting becomes a single list entry; it is not split into several.
    impl_->connect_to = curl_slist_append(nullptr, settings.connect_to.c_str());
    if (impl_->connect_to == nullptr) std::abort();
  }
}

HttpClient::~HttpClient() {
  // The share goes first, because its cleanup may still call the lock functions on impl_. No
  // request may be running by then, since each one uses the share and the connect list.
  curl_share_cleanup(impl_->share);
  curl_slist_free_all(impl_->connect_to);
  delete impl_;
}

// Each turn of the loop sends one request. It ends with an error or a final response, or goes
// round again with the redirect's target as the current address.
Status HttpClient::get(const url::Url& address, const Handlers& handlers,
                       FailureStage* stage) const {
  FailureStage ignored = FailureStage::none;
  FailureStage& where = stage != nullptr ? *stage : ignored;
  where = FailureStage::none;
  url::Url current = address;
  // Counts the redirects already followed. Ten are allowed, so at most eleven requests go out, and
  // a redirect in answer to the eleventh is an error.
  for (int redirects = 0;; ++redirects) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      where = FailureStage::no_response;
      return Error("failed to create an HTTP request");
    }
    Exchange exchange;
    exchange.handlers = &handlers;
    exchange.address = &current;
    // Zero-filled, so an empty text afterwards means that curl wrote no message. It must live
    // until the handle is cleaned up.
    std::array<char, CURL_ERROR_SIZE> error_text{};
    const std::string target = current.href(/*exclude_fragment=*/true);
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // Curl must not follow redirects itself, or allow_redirect would not see the target before it
    // is requested.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    if (impl_->connect_to != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, impl_->connect_to);
    if (!impl_->settings.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, impl_->settings.ca_file.c_str());
    }
    // Curl keeps only a pointer to this list, so it is freed after the transfer and not before.
    curl_slist* headers = nullptr;
    for (const std::string& header : handlers.headers) {
      headers = curl_slist_append(headers, header.c_str());
    }
    if (headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Blocks until the transfer ends, with the callbacks running inside the call. A stop asked for
    // by a callback also comes back as an error code, so what the Exchange recorded is examined
    // before `code`.
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);

    if (exchange.redirect) {
      if (redirects == kMaxRedirects) {
        where = FailureStage::no_response;
        return Error(fmt::format("too many redirects (more than {})", kMaxRedirects));
      }
      Result<url::Url> next = url::parse(*exchange.location, &current);
      // A location that does not parse and one with another scheme end in the same error, before
      // the caller is asked.
      if (!next.ok() || (next->scheme != "https" && next->scheme != "http")) {
        where = FailureStage::no_response;
        return Error(fmt::format("invalid redirect location {:?}", *exchange.location));
      }
      // Without this handler every http or https target is followed, up to the limit.
      if (handlers.allow_redirect) {
        Status verdict = handlers.allow_redirect(*next);
        if (!verdict.ok()) {
          where = FailureStage::head;
          return verdict;
        }
      }
      // The finished exchange still points at `current`, but nothing reads it after this change.
      current = std::move(next).value();
      continue;
    }
    if (exchange.refused) {
      where = exchange.refused_at;
      return std::move(*exchange.refused);
    }
    if (exchange.thrown) {
      where = exchange.thrown_at;
      return exception_error(exchange.thrown, exchange.thrown_at == FailureStage::head
                                                  ? "receiving the response head"
                                                  : "receiving the response body");
    }
    // A refused connection gives not_sent, a timeout while waiting for the head gives no_response,
    // and a connection cut halfway through the body gives body.
    if (code != CURLE_OK) {
      where = !exchange.head_done
                  ? (is_not_sent(code) ? FailureStage::not_sent : FailureStage::no_response)
                  : FailureStage::body;
      return Error(error_text[0] != '\0' ? std::string(error_text.data())
                                         : std::string(curl_easy_strerror(code)));
    }
    // The HTTP status plays no part here: a 404 or 500 is a success unless on_head refused it.
    return {};
  }
}

namespace detail {

Status set_shared_client_settings(const HttpClient::Settings& settings) {
  const std::lock_guard<std::mutex> guard(settings_mutex());
  if (client_made()) return Error("the shared HTTP client is already in use");
  pending_settings() = settings;
  return {};
}

}  // namespace detail

const HttpClient& shared_http_client() {
  // Initialised once, even when several threads arrive together. The client is never deleted, so
  // code that runs during program exit can still use it.
  static const HttpClient* const client = [] {
    const std::lock_guard<std::mutex> guard(settings_mutex());
    // Set under the same lock that covers reading the settings, so a concurrent replacement either
    // takes effect in full or is refused.
    client_made() = true;
    return new HttpClient(pending_settings());
  }();
  return *client;
}

// The handler keeps a reference to `body`, which must outlive it. Whatever `body` already holds
// counts towards the limit.
std::function<Status(std::string_view piece)> collect_body(std::string& body, std::size_t max_bytes,
                                                           std::string too_large) {
  return [&body, max_bytes, too_large = std::move(too_large)](std::string_view piece) -> Status {
    // Subtracting avoids the overflow that adding the sizes could cause, but `body` must not start
    // out larger than `max_bytes`. With a limit of 10 and 8 bytes held, a piece of 2 fits and a
    // piece of 3 is refused whole.
    if (piece.size() > max_bytes - body.size()) return Error(too_large);
    body.append(piece);
    return {};
  };
}

}  // namespace vorpell::http
