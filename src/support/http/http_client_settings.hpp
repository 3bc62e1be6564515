// Settings of the shared client. Production uses the defaults: the system's trust store and
// real name resolution. Only the test hook in http_client_testing.hpp changes them.
#pragma once

#include <string>

#include "support/http/http_client.hpp"

namespace vorpell::http {

struct HttpClient::Settings {
  // "host:port:connect-host:connect-port" entries; empty parts match any host or port.
  std::string connect_to;
  // A certificate authority file trusted instead of the system's store.
  std::string ca_file;
};

namespace detail {
// Replaces the settings the shared client will be made with; fails once it has been made.
Status set_shared_client_settings(const HttpClient::Settings& settings);
}  // namespace detail

}  // namespace vorpell::http
