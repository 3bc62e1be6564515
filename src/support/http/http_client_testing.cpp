/*
 * Builds a connect rule whose empty host and port parts match every request; it fails once the
 * shared client exists.
 */
#include "support/http/http_client_testing.hpp"

#include <fmt/core.h>

#include "support/http/http_client_settings.hpp"

namespace vorpell::http::testing {

Status route_every_host_to_local_server(std::uint16_t port, const std::string& ca_file) {
  HttpClient::Settings settings;
  settings.connect_to = fmt::format("::127.0.0.1:{}", port);
  settings.ca_file = ca_file;
  return detail::set_shared_client_settings(settings);
}

}  // namespace vorpell::http::testing
