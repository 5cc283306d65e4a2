// The test analytics server lives inside test processes: clients that leave
// early must not take the test process with them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/analytics/analytics_server.h"
#include "tests/common/test_files.h"

namespace {

using qiv::testing::AnalyticsTestServer;

// Connects over TLS, sends one whole request and closes the socket without
// reading the answer or saying goodbye.
bool SendAndLeave(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  const bool sent = SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) ==
                                                 static_cast<int>(request.size());
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return sent;
}

TEST(AnalyticsServer, ClientsThatLeaveBeforeTheirAnswerDoNotEndTheProcess) {
  AnalyticsTestServer server;
  ASSERT_TRUE(server.Start());
  const std::string request = "GET /api/v1/prodweb/trk?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr int kClients = 20;
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(SendAndLeave(server.port(), request)) << i;
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return server.Requests().size() == kClients; }));
  // Stop joins every connection's thread: each has written its answer and
  // its goodbye to a peer that is gone (a broken pipe from the second write
  // on) and this process is still here.
  server.Stop();
  for (const auto& r : server.Requests()) EXPECT_EQ(r.answered, 200);
}

}  // namespace
