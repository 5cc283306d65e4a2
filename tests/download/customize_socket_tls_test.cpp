// The socket client over TLS, against the test CDN serving TLS with a test
// CA made at run time: verified sessions that resume, refused peers with
// their causes, and the time limits and the wake-up by Shutdown() kept.
#include "download/customize_socket.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/net/net.h"
#include "platform/net/tls.h"
#include "testing/cdn/cdn_fixture.h"
#include "testing/tls/test_tls.h"
#include "tests/download/test_support.h"

namespace net = platform::net;
using qiv::test::LogCapture;
using qiv::testing::CdnRule;
using qiv::testing::CdnServer;
using qiv::testing::TestTls;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

SocketLimits Limits(int handshake_ms = 10000, int receive_ms = 10000) {
  SocketLimits l;
  l.connect_wait_ms = 1000;
  l.handshake_ms = handshake_ms;
  l.receive_wait_ms = receive_ms;
  l.send_wait_ms = 10000;
  return l;
}

// Sends a GET for `file` and reads until the peer closes (or fails).
// The answer's bytes; `*last` is the last Receive result.
std::string Get(CCustomizeSocket& s, const std::string& file, int* last = nullptr) {
  std::string req = "GET " + file + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(1, s.Send(req.data(), static_cast<int>(req.size())));
  std::string all;
  std::vector<char> buf(65536);
  int n;
  while ((n = s.Receive(buf.data(), static_cast<int>(buf.size()))) > 0) all.append(buf.data(), static_cast<size_t>(n));
  if (last) *last = n;
  return all;
}

class TlsSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture start_log;
    net::ForgetTlsSessions();
    ASSERT_TRUE(trust.ok());
  }
  // A CDN on 127.0.0.2 with `tls` as its certificate.
  void StartCdn(CdnServer& cdn, const TestTls& tls) {
    cdn.UseTls(tls.server_cert_pem, tls.server_key_pem);
    ASSERT_TRUE(cdn.Start({"127.0.0.2"}));
    ASSERT_TRUE(cdn.AddFile("/f.bin", 100000, 3));
  }
  qiv::testing::TrustedTestCa trust;
};

}  // namespace

TEST_F(TlsSocket, VerifiedSessionCarriesTheBytesAndIsResumed) {
  LogCapture log;
  CdnServer cdn;
  StartCdn(cdn, TestTls::Get());
  std::string expected;
  for (int64_t i = 0; i < 100000; ++i) expected.push_back(static_cast<char>(CdnServer::PatternByte(3, i)));
  for (int round = 0; round < 2; ++round) {
    CCustomizeSocket s(Limits());
    ASSERT_EQ(1, s.ConnectIp(net::TextToIp("127.0.0.2"), cdn.port()));
    ASSERT_EQ(1, s.StartTls(L"127.0.0.2"));
    EXPECT_TRUE(s.secure());
    EXPECT_EQ(round == 1, s.tls_resumed()) << "round " << round;
    std::string answer = Get(s, "/f.bin");
    size_t blank = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, blank);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.substr(blank + 4) == expected) << "round " << round;
    EXPECT_EQ(0, s.connected());  // the server's close ended the stream
    s.Close();
  }
  std::vector<qiv::testing::CdnRequest> log_lines = cdn.Requests();
  ASSERT_EQ(2u, log_lines.size());
  EXPECT_EQ("tls", log_lines[0].transport);
  EXPECT_EQ("tls-resumed", log_lines[1].transport);
  // The log names the protocol and cipher, and whether the session was resumed.
  std::string text = log.Text();
  size_t first = text.find("tls, connected to [127.0.0.2], TLSv1.3, TLS_");
  ASSERT_NE(std::string::npos, first) << text;
  std::string line = text.substr(first, text.find("\r\n", first) - first);
  EXPECT_EQ(line.size() - 14, line.rfind(", new session.")) << line;
  size_t second = text.find("tls, connected to [127.0.0.2], TLSv1.3, TLS_", first + 1);
  ASSERT_NE(std::string::npos, second) << text;
  line = text.substr(second, text.find("\r\n", second) - second);
  EXPECT_EQ(line.size() - 10, line.rfind(", resumed.")) << line;
  EXPECT_EQ(0, cdn.Stop());
}

TEST_F(TlsSocket, RefusedPeersSayWhy) {
  const TestTls& trusted = TestTls::Get();
  struct Case {
    const char* what;
    TestTls tls;
    std::wstring name;  // the host the client expects
    net::TlsError error;
    std::string words;  // in the log line
  };
  qiv::testing::LeafOptions expired;
  expired.valid_from_s = -3 * 86400;
  expired.valid_until_s = -86400;
  qiv::testing::LeafOptions elsewhere;
  elsewhere.names = {"DNS:other.test"};
  const Case cases[] = {
      {"untrusted CA", qiv::testing::MakeUntrustedTls(), L"127.0.0.2", net::TlsError::kUntrusted,
       "certificate refused (unable to get local issuer certificate)"},
      {"self-signed", qiv::testing::MakeSelfSignedTls(), L"127.0.0.2", net::TlsError::kUntrusted,
       "certificate refused (self-signed certificate)"},
      {"expired", trusted.Issue(expired), L"127.0.0.2", net::TlsError::kUntrusted,
       "certificate refused (certificate has expired)"},
      {"other address", trusted.Issue(elsewhere), L"127.0.0.2", net::TlsError::kUntrusted,
       "certificate refused (IP address mismatch)"},
      {"other name", trusted, L"wrong.test", net::TlsError::kUntrusted, "certificate refused (hostname mismatch)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CdnServer cdn;
    StartCdn(cdn, c.tls);
    CCustomizeSocket s(Limits());
    ASSERT_EQ(1, s.ConnectIp(net::TextToIp("127.0.0.2"), cdn.port()));
    EXPECT_EQ(0, s.StartTls(c.name)) << c.what;
    EXPECT_EQ(c.error, s.tls_error()) << c.what;
    EXPECT_EQ(0, s.connected()) << c.what;
    std::string host = c.name == L"wrong.test" ? "wrong.test" : "127.0.0.2";
    EXPECT_TRUE(log.Has("[ERROR]", "tls, handshake with [" + host + "] failed: " + c.words + "."))
        << c.what << "\n" << log.Text();
    for (const auto& r : cdn.Requests()) {  // no request went out, the server saw the handshake fail
      EXPECT_EQ("TLS", r.method) << c.what;
      EXPECT_EQ("handshake-failed", r.transport) << c.what;
    }
    EXPECT_EQ(0, cdn.Stop());
  }
}

TEST_F(TlsSocket, BrokenHandshakesAndRenegotiationEndWithTheirCause) {
  CdnServer cdn;
  StartCdn(cdn, TestTls::Get());
  struct Case {
    const char* mode;
    net::TlsError error;
    std::string words;
  };
  const Case cases[] = {
      {"garbage", net::TlsError::kNotTls, "the peer does not speak TLS ("},
      {"close", net::TlsError::kClosed, "the peer closed the connection."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CdnRule rule;
    rule.tls = c.mode;
    ASSERT_TRUE(cdn.SetRule("*", "*", rule));
    CCustomizeSocket s(Limits());
    ASSERT_EQ(1, s.ConnectIp(net::TextToIp("127.0.0.2"), cdn.port()));
    EXPECT_EQ(0, s.StartTls(L"127.0.0.2")) << c.mode;
    EXPECT_EQ(c.error, s.tls_error()) << c.mode;
    EXPECT_NE(std::string::npos, log.Text().find("tls, handshake with [127.0.0.2] failed: " + c.words))
        << c.mode << "\n" << log.Text();
  }
  // A TLS 1.2 server that asks for a renegotiation in the middle of the body
  // is refused; it ends the connection, and the cause is named.
  LogCapture log;
  CdnRule rule;
  rule.tls = "renegotiate";
  rule.renegotiate_after = 20000;
  ASSERT_TRUE(cdn.SetRule("*", "*", rule));
  CCustomizeSocket s(Limits());
  ASSERT_EQ(1, s.ConnectIp(net::TextToIp("127.0.0.2"), cdn.port()));
  ASSERT_EQ(1, s.StartTls(L"127.0.0.2"));
  int last = 0;
  std::string answer = Get(s, "/f.bin", &last);
  EXPECT_LT(answer.size(), 100000u);
  EXPECT_GE(answer.size(), 20000u);
  EXPECT_EQ(-1, last);
  EXPECT_EQ(net::TlsError::kRenegotiation, s.tls_error());
  EXPECT_TRUE(log.Has("[ERROR]", "socket, receive failed! tls=[renegotiation: the peer asked for a renegotiation, "
                                 "which was refused]"))
      << log.Text();
  EXPECT_EQ(0, cdn.Stop());
}

TEST_F(TlsSocket, TimeLimitsHoldAndShutdownWakesABlockedReceive) {
  // A peer that takes the connection and never answers the hello.
  int listener = net::Listen(net::TextToIp("127.0.0.1"), 0, 4);
  ASSERT_GE(listener, 0);
  {
    LogCapture log;
    CCustomizeSocket s(Limits(300));
    ASSERT_EQ(1, s.ConnectIp(net::TextToIp("127.0.0.1"), net::LocalPort(listener)));
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(0, s.StartTls(L"127.0.0.1"));
    EXPECT_LT(SecondsSince(t), 5.0);
    EXPECT_GE(SecondsSince(t), 0.25);
    EXPECT_EQ(net::TlsError::kTimeout, s.tls_error());
    EXPECT_TRUE(log.Has("[ERROR]", "tls, handshake with [127.0.0.1] failed: no answer in time."));
  }
  net::CloseSocket(listener);

  CdnServer cdn;
  StartCdn(cdn, TestTls::Get());
  CdnRule hang;
  hang.hang = true;
  ASSERT_TRUE(cdn.SetRule("*", "*", hang));
  {
    // The receive limit: -1 after it, the connection kept.
    LogCapture log;
    CCustomizeSocket s(Limits(10000, 300));
    ASSERT_EQ(1, s.ConnectIp(net::TextToIp("127.0.0.2"), cdn.port()));
    ASSERT_EQ(1, s.StartTls(L"127.0.0.2"));
    std::string req = "GET /f.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(1, s.Send(req.data(), static_cast<int>(req.size())));
    char buf[100];
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, s.Receive(buf, sizeof buf));
    EXPECT_GE(SecondsSince(t), 0.25);
    EXPECT_EQ(1, s.connected());
    EXPECT_TRUE(log.Has("[WARN]", "socket, receive failed! select ret=[0], err=[0]."));
    s.Close();
  }
  {
    // Another thread's Shutdown() wakes a handshake and a receive that would
    // each wait a minute.
    CCustomizeSocket s(Limits(60000, 60000));
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.Shutdown();
      }
    });
    int silent = net::Listen(net::TextToIp("127.0.0.1"), 0, 4);
    auto t = std::chrono::steady_clock::now();
    if (s.ConnectIp(net::TextToIp("127.0.0.1"), net::LocalPort(silent)) == 1) {
      EXPECT_EQ(0, s.StartTls(L"127.0.0.1"));
    }
    EXPECT_LT(SecondsSince(t), 10.0);
    net::CloseSocket(silent);
    // The session up, the request sent, then a receive the server never answers.
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
      up = s.ConnectIp(net::TextToIp("127.0.0.2"), cdn.port()) == 1 && s.StartTls(L"127.0.0.2") == 1;
    }
    ASSERT_TRUE(up);  // (a shutdown may hit the setup itself; it is tried again)
    std::string req = "GET /f.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    s.Send(req.data(), static_cast<int>(req.size()));
    t = std::chrono::steady_clock::now();
    char buf[100];
    EXPECT_LE(s.Receive(buf, sizeof buf), 0);
    EXPECT_LT(SecondsSince(t), 10.0);
    done.store(true);
    stopper.join();
    s.Close();
  }
  EXPECT_EQ(0, cdn.Stop());
}
