// For tests only, and only linked into them (target vorpell_http_testing): sends every request
// of the shared client to a local server and trusts that server's certificate authority. Must be
// called before the shared client is first used.
#pragma once

#include <cstdint>
#include <string>

#include "support/error.hpp"

namespace vorpell::http::testing {

Status route_every_host_to_local_server(std::uint16_t port, const std::string& ca_file);

}  // namespace vorpell::http::testing
