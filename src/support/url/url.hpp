// Absolute and relative web addresses, parsed and written back the way browsers do, so that the
// address rules judge exactly the scheme, host and path segments that a request would use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: domain, IPv4 dotted, "[IPv6]", opaque or ""
  std::optional<std::uint16_t> port;  // never the scheme's default port
  // An address like "mailto:x" has one opaque path text; every other has a list of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool is_special() const;

  [[nodiscard]] std::string href(bool exclude_fragment = false) const;
  [[nodiscard]] std::string protocol() const { return scheme + ":"; }
  [[nodiscard]] std::string host_and_port() const;  // "host" member of the address object
  [[nodiscard]] std::string hostname() const { return host.value_or(""); }
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;
};

// Parses `input` against an optional base address. The error text says what made it fail.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser on its own, as used for the host of special addresses: "domain to ASCII",
// IPv4 and IPv6 forms. Gives the serialised host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace vorpell::url
