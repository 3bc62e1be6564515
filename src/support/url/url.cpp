// The address parser: the browser's state machine over the input's bytes. The input is made
// valid UTF-8 first, so every byte at or above 0x80 belongs to a code point that each encode
// set percent-encodes, and bytes can stand in for code points everywhere else.
#include "support/url/url.hpp"

#include <cstddef>

#include <fmt/core.h>

#include "support/url/percent.hpp"

namespace vorpell::url {
namespace {

// What the machine sees one step past the last byte, so a state can finish its part there; no byte
// value equals it.
constexpr int kEof = -1;

// Where the machine stands. A state looks at one byte per round; to hand that byte on to the next
// state it steps `pointer` back, which cancels the loop's increment.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it needs a test of its own.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char to_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// A drive letter counts only as a whole segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}
bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
// Dots written as %2e count as dots. The path state compares the encoded buffer, which works
// because encoding leaves "%" alone.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string preprocess(std::string_view raw) {
  std::size_t start = 0;
  std::size_t end = raw.size();
  while (start < end && static_cast<unsigned char>(raw[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') out += raw[i];
  }
  // Done last, because dropping a tab or newline can bring the bytes of one character together.
  return to_valid_utf8(out);
}

// Removes the last segment for ".." and for relative references, but keeps a drive letter that is
// the only segment of a file path: "/C:/../x" stays on the drive and gives "/C:/x".
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

// Worked out from `scheme` on each call, so during a parse it is false until url.scheme has been
// set.
bool Url::is_special() const {
  return is_special_scheme(scheme);
}

// `base` may be null and is only read. The loop stores finished parts in `url` and keeps the part
// being read in `buffer`; the first refusal ends the parse and nothing of the partial result is
// returned.
Result<Url> parse(std::string_view raw, const Url* base) {
  const std::string input = preprocess(raw);
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t p) -> int {
    return p >= 0 && p < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)])
                              : kEof;
  };
  // What follows position `p`, without the byte at `p`; `from` includes it.
  const auto remaining = [&](std::ptrdiff_t p) -> std::string_view {
    return p + 1 < size ? std::string_view(input).substr(static_cast<std::size_t>(p + 1))
                        : std::string_view();
  };
  const auto from = [&](std::ptrdiff_t p) -> std::string_view {
    return p < size ? std::string_view(input).substr(static_cast<std::size_t>(p))
                    : std::string_view();
  };

  Url url;
  State state = State::scheme_start;
  // Shared by the states, so it must be empty when a new part begins. The exception is a drive
  // letter read by file_host, which the path state takes over.
  std::string buffer;
  bool at_sign_seen = false;
  // Inside "[...]" a colon belongs to the IPv6 address and does not start a port.
  bool inside_brackets = false;
  // Set at the first colon of the user information; later colons belong to the password.
  bool password_token_seen = false;

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = at(pointer);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --pointer;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(c);
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.is_special() && base != nullptr && base->scheme == url.scheme) {
            // "http:x" against an http base is a relative reference; without such a base the same
            // text names the host x.
            state = State::special_relative_or_authority;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (remaining(pointer).substr(0, 1) == "/") {
            state = State::path_or_authority;
            ++pointer;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // Not a scheme after all, as in "a/b": start over from the first byte, which the loop's
          // increment reaches from -1.
          pointer = -1;
        }
        break;

      case State::no_scheme:
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // fragment.
        if (base == nullptr || (base->has_opaque_path && c != '#')) {
          return Error("relative URL without a base");
        }
        if (base->has_opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining(pointer).substr(0, 1) == "/") {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        // `base` is not null here or in relative_slash, because both ways into this state have
        // checked it.
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            // Anything else replaces the last segment and the query: "c" against "/a/b?q" gives
            // "/a/c". At the end of the input both are kept instead.
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // One leading slash keeps the base's user, host and port but not its path, which starts
          // empty.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        // Missing or extra slashes are tolerated for special schemes, so both branches lead to the
        // same state, which skips what is left of them.
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining(pointer).substr(0, 1) == "/") {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // The earlier "@" was data, so it is put back escaped: "a@b@h" gives the user name
          // "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            // Appending keeps what earlier rounds stored; a colon after the first reaches this
            // line and becomes %3A.
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return Error("missing host");
          // What was collected since the last "@" is the host, possibly with a port. Going back by
          // its length plus one puts the loop's increment on its first byte, so the host state
          // reads it again.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Error("missing host");
          VORPELL_TRY_ASSIGN(url.host, parse_host(buffer, !url.is_special()));
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          --pointer;
          // Only special schemes insist on a host here; others get an empty but present one, which
          // href writes as "//".
          if (url.is_special() && buffer.empty()) return Error("missing host");
          VORPELL_TRY_ASSIGN(url.host, parse_host(buffer, !url.is_special()));
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so `port` cannot overflow however long the digits run.
              if (port > 65535) return Error("port out of range");
            }
            // The scheme's default port is dropped, so http with port 80 equals http without one;
            // a scheme that has no default never matches.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return Error("invalid port");
        }
        break;

      case State::file:
        url.scheme = "file";
        // Present but empty, so href writes "//" after the scheme even without a host name.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference with its own drive letter, such as "D|/x", drops the base path; others
            // replace its last segment.
            if (!starts_with_windows_drive_letter(from(pointer))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            // A path from the root stays on the base's drive: "/x" against "/C:/a" gives "/C:/x".
            if (!starts_with_windows_drive_letter(from(pointer)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            VORPELL_TRY_ASSIGN(std::string host, parse_host(buffer, false));
            // In a file address localhost means the same as an empty host, so both are stored
            // alike.
            if (host == "localhost") host.clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (url.is_special()) {
          state = State::path;
          // Special addresses go through the path state even at the end of the input, where it
          // adds an empty segment; that is how a bare host gets the path "/".
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (url.is_special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // Ending in dots names a directory, so an empty segment keeps the trailing slash:
            // "/a/b/.." gives "/a/". Before a slash the next segment follows anyway.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the
            // form shorten_path recognises.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        // The query is collected raw and encoded in one go. `url.query` holds a value here, since
        // each way into this state sets it to "" first; the fragment state relies on the same
        // rule.
        if (c == '#' || c == kEof) {
          *url.query += percent_encode(
              buffer, url.is_special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        }
        break;
    }
    // Tested after the state has run and on the position it left: a state that steps back at the
    // end of the input gives the next state one more round on kEof.
    if (pointer >= size) break;
  }
  return url;
}

std::string Url::host_and_port() const {
  if (!host) return "";
  if (!port) return *host;
  return fmt::format("{}:{}", *host, *port);
}

std::string Url::port_text() const {
  return port ? fmt::format("{}", *port) : std::string();
}

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  // Each segment brings its own slash, so an empty list gives "" and a single empty segment "/".
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // A bare "?" counts as no search text here, while href still writes it, because the query is
  // present though empty.
  return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  }
  // Without a host, a path whose first segment is empty would begin with "//" and be read back as
  // a host; "/." in front prevents that and disappears again on parsing.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += pathname();
  if (query) out += "?" + *query;
  if (!exclude_fragment && fragment) out += "#" + *fragment;
  return out;
}

}  // namespace vorpell::url
