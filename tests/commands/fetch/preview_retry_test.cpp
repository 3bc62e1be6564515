// Preview downloads retry only while no response can be had: a server that accepts and drops
// every connection is tried three times, a refused connection gives the client's own text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commands/fetch/preview_fetch.hpp"
#include "support/http/http_client_testing.hpp"

namespace vorpell::commands::fetch {
namespace {

// A TCP listener on 127.0.0.1 that closes every connection it accepts at once.
class DroppingListener {
 public:
  DroppingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        accepted_.fetch_add(1);
        ::close(client);
      }
    });
  }
  // Closing the listener ends the accepting thread; later connections are refused.
  void close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    fd_ = -1;
  }
  ~DroppingListener() { close(); }

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(PreviewRetry, TriesThreeTimesWithoutAResponse) {
  DroppingListener listener;
  ASSERT_TRUE(http::testing::route_every_host_to_local_server(listener.port(), "").ok());
  const Result<url::Url> address = url::parse("https://cdn.vorpell.app/previews/a/config.json");
  ASSERT_TRUE(address.ok());

  const Result<std::string> dropped = fetch_preview_bytes(*address);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(listener.accepted(), PREVIEW_FETCH_ATTEMPTS);
  EXPECT_EQ(dropped.error().cause(), nullptr);  // the client's own text, no context

  listener.close();
  const Result<std::string> refused = fetch_preview_bytes(*address);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().outer().find("onnect"), std::string::npos) << refused.error().outer();
  EXPECT_EQ(listener.accepted(), PREVIEW_FETCH_ATTEMPTS);
}

}  // namespace
}  // namespace vorpell::commands::fetch
