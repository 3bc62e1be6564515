/*
 * Runs a Python HTTPS server as a child process and routes the HTTP client to it. SetUp makes the
 * folders, starts the server and waits for the line with its port and CA file; only then does it
 * set the routing and publish `instance`. The other methods reach the running server through files
 * in `work`: a request log and a marker file.
 */
#include "testing/local_https_server.hpp"

#include <cstdio>
#include <fstream>

#include "support/http/http_client_testing.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::testing {

namespace fs = std::filesystem;

LocalHttpsServer* LocalHttpsServer::instance = nullptr;

LocalHttpsServer::LocalHttpsServer() = default;
// Defined here because destroying the unique_ptr members needs the complete TempDir and
// ChildProcess types.
LocalHttpsServer::~LocalHttpsServer() = default;

void LocalHttpsServer::SetUp() {
  folder_ = std::make_unique<TempDir>("vorpell-net");
  base = folder_->path();
  root = base / "root";
  work = base / "work";
  fs::create_directories(root);
  fs::create_directories(work);

  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"python3", VORPELL_HTTPS_SERVER_SCRIPT, "--root", root.string(),
                               "--work", work.string()},
      ChildProcess::Output::kPiped);
  ASSERT_TRUE(server_->started()) << "python3 did not start";
  // The server prints "<port> <ca file>" once it listens.
  const std::optional<std::string> line = server_->read_line();
  ASSERT_TRUE(line.has_value()) << "the HTTPS server did not start";
  // Holds the 4095 characters the scan may store and their terminating NUL.
  char ca_file[4096] = {};
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "%u %4095s", &port, ca_file), 2) << *line;
  const Status routed =
      http::testing::route_every_host_to_local_server(static_cast<std::uint16_t>(port), ca_file);
  ASSERT_TRUE(routed.ok()) << routed.error().chain();
  instance = this;
}

void LocalHttpsServer::TearDown() {
  // Stops the server before the folder it works in is removed.
  server_.reset();
  folder_.reset();
}

std::vector<std::string> LocalHttpsServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream log(work / "requests.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

void LocalHttpsServer::clear_requests() const {
  std::ofstream(work / "requests.log", std::ios::trunc);
}

void LocalHttpsServer::release_stalled() const {
  std::ofstream(work / "release-stalled");
}

void LocalHttpsServer::stall_again() const {
  std::error_code ignored;
  fs::remove(work / "release-stalled", ignored);
}

}  // namespace vorpell::testing
