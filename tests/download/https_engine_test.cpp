// The download engine over HTTPS against the test CDN serving TLS with a
// test CA made at run time: six verified connections that resume the first
// one's session, addresses asked over TLS, refused certificates and broken
// TLS peers ending in their codes with the partial file kept, and a
// renegotiation in the middle of a body refused without losing a byte.
#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

#include "platform/net/tls.h"
#include "testing/tls/test_tls.h"
#include "tests/common/test_files.h"
#include "tests/download/engine_fixture.h"

using namespace qiv::test;
using qiv::testing::CdnRule;
using qiv::testing::TestTls;

namespace {

class Https : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    platform::net::ForgetTlsSessions();
    ASSERT_TRUE(trust.ok());
  }
  qiv::testing::TrustedTestCa trust;
};

TEST_F(Https, FilesArriveOverSixVerifiedConnectionsThatResumeOneSession) {
  const TestTls& tls = TestTls::Get();
  Begin(tls.server_cert_pem, tls.server_key_pem);
  const int64_t sizes[] = {0, 1, 1000003, 3 * 1048576 + 7};
  int id = 100;
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    platform::net::ForgetTlsSessions();
    ASSERT_TRUE(cdn.Clear());
    std::string file = "/pkg/s" + std::to_string(size) + ".bin";
    ASSERT_TRUE(cdn.AddFile(file, size, static_cast<uint32_t>(size) + 9));
    ASSERT_EQ(0, RunTask(HttpsUrl(file), id++));
    EXPECT_TRUE(SameFile(cdn.root() + file, dir + file.substr(5)));
    // Nothing in clear text; the examination makes the one full handshake
    // and every later connection resumes its session.
    int ranged = 0;
    for (const auto& r : cdn.Requests()) {
      if (r.method == "HEAD") continue;  // the address probe (libcurl, a session of its own)
      EXPECT_EQ("GET", r.method);
      if (r.range == "bytes=0-") {
        EXPECT_EQ("tls", r.transport);
      } else {
        EXPECT_EQ("tls-resumed", r.transport) << r.range;
        ranged += r.range != "bytes=0-1";
      }
    }
    if (size > 1000000) {
      EXPECT_GE(ranged, 6);  // six ranges, and any that idle workers took over
    }
  }
}

TEST_F(Https, AddressesOfAnHttpsHostAreAskedOverTlsUnderItsName) {
  QIV_RUN_IN_MOUNT_NAMESPACE(qiv::testing::PrivateHostsSetup(kHosts));
  // A certificate that names the host only: an address asked under its own
  // number would be refused.
  qiv::testing::LeafOptions only_name;
  only_name.names = {"DNS:cdn.test"};
  TestTls tls = TestTls::Get().Issue(only_name);
  Begin(tls.server_cert_pem, tls.server_key_pem, 443);
  const int64_t size = 2 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/choice.bin", size, 31));
  CdnRule wrong;
  wrong.report_size = size + 1;
  ASSERT_TRUE(cdn.SetRule("127.0.0.4", "/pkg/choice.bin", wrong));
  // An https address without a port is fetched on 443.
  std::string port = cdn.port() == 443 ? "" : ":" + std::to_string(cdn.port());
  ASSERT_EQ(0, RunTask(W("https://cdn.test" + port + "/pkg/choice.bin")));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/choice.bin", dir + "choice.bin"));
  EXPECT_GE(CountLine(ProgramLogText(), "remove host ip=[127.0.0.4]"), 1);
  std::set<std::string> probed;
  for (const auto& r : cdn.Requests()) {
    if (r.method == "HEAD") {
      probed.insert(r.addr);
      EXPECT_NE("plain", r.transport);
    }
    if (r.method == "GET") {
      EXPECT_NE("127.0.0.4", r.addr);
    }
  }
  EXPECT_EQ((std::set<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}), probed);
}

TEST_F(Https, RefusedAndBrokenPeersEndInTheirCodesAndKeepThePartialFile) {
  const TestTls& good = TestTls::Get();
  Begin(good.server_cert_pem, good.server_key_pem);
  const int64_t size = 6 << 20;
  const std::string file = "/pkg/kept.bin";
  ASSERT_TRUE(cdn.AddFile(file, size, 41));
  ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(400000)));
  const ResumeRecord before = DownloadPartly(HttpsUrl(file), file, size / 2);
  ASSERT_FALSE(HasFailure());
  const uint16_t port = cdn.port();
  const std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  // The same files again under another certificate.
  auto serve_with = [&](const TestTls& tls) {
    ASSERT_EQ(0, cdn.Stop());
    cdn.UseTls(tls.server_cert_pem, tls.server_key_pem);
    ASSERT_TRUE(cdn.Start(addresses, port));
    ASSERT_TRUE(cdn.AddFile(file, size, 41));
  };

  qiv::testing::LeafOptions expired;
  expired.valid_from_s = -3 * 86400;
  expired.valid_until_s = -86400;
  qiv::testing::LeafOptions elsewhere;
  elsewhere.names = {"DNS:other.test"};
  struct Case {
    const char* what;
    TestTls tls;          // the server's certificate
    const char* rule;     // a tls= rule, or ""
    bool retried;         // attempts go on (a network failure) or stop at once (a refusal)
    std::string line;     // in the log
  };
  const Case cases[] = {
      {"expired", good.Issue(expired), "", false, "certificate refused (certificate has expired)."},
      {"self-signed", qiv::testing::MakeSelfSignedTls(), "", false, "certificate refused (self-signed certificate)."},
      {"untrusted", qiv::testing::MakeUntrustedTls(), "", false,
       "certificate refused (unable to get local issuer certificate)."},
      {"other host", good.Issue(elsewhere), "", false, "certificate refused (IP address mismatch)."},
      {"garbage", good, "garbage", true, "the peer does not speak TLS ("},
      {"close in the handshake", good, "close", true, "the peer closed the connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve_with(c.tls);
    if (*c.rule) {
      CdnRule rule;
      rule.tls = c.rule;
      ASSERT_TRUE(cdn.SetRule("*", "*", rule));
    }
    size_t from = ProgramLogText().size();
    EXPECT_EQ(5, RunTask(HttpsUrl(file)));
    std::string log = ProgramLogText().substr(from);
    EXPECT_NE(std::string::npos, log.find("tls, handshake with [127.0.0.2] failed: " + c.line)) << log.substr(0, 4000);
    if (c.retried) {
      EXPECT_GE(CountLine(log, "start download, retry=[9]"), 1);
    } else {
      EXPECT_EQ(0, CountLine(log, "start download, retry=[1]"));
      EXPECT_EQ(1, CountLine(log, "get remote site info, try=[0]"));
      EXPECT_EQ(0, CountLine(log, "get remote site info, try=[1]"));
      EXPECT_EQ(1, CountLine(log, "download stops without retry: the server's certificate was refused."));
    }
    // The owner learns the peer and the cause.
    DownloadNotes notes = dm->TaskManagerOf(7)->ReadNotes();
    EXPECT_EQ(c.retried ? DownloadNotes::Network::kTlsFailed : DownloadNotes::Network::kUntrusted, notes.last_network);
    EXPECT_EQ("127.0.0.2:" + std::to_string(port), notes.answer_from);
    std::string why = c.retried ? notes.refusal : "certificate refused (" + notes.refusal + ")";
    EXPECT_NE(std::string::npos, log.find("tls, handshake with [127.0.0.2] failed: " + why + ".")) << why;
    ExpectPartialKept(file, size, before);
  }
  // Trusted again: only the missing bytes are fetched. (Still limited: what
  // an unlimited server pushed past a split range's new end would measure
  // the socket buffers.)
  serve_with(good);
  ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(400000)));
  ASSERT_EQ(0, RunTask(HttpsUrl(file)));
  EXPECT_TRUE(SameFile(cdn.root() + file, dir + "kept.bin"));
  // Fetching the file anew would cost all of it; what comes beyond the
  // missing part is what idle workers took over from running ones.
  EXPECT_LE(RangedBytes(), size - before.downloaded + (3 << 19));
}

TEST_F(Https, RenegotiationInTheMiddleOfABodyIsRefusedAndTheRangeGoesOn) {
  const TestTls& tls = TestTls::Get();
  Begin(tls.server_cert_pem, tls.server_key_pem);
  const int64_t size = 3 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/reneg.bin", size, 51));
  CdnRule rule;
  rule.tls = "renegotiate";
  rule.renegotiate_after = 200000;
  ASSERT_TRUE(cdn.SetRule("*", "*", rule));
  size_t from = ProgramLogText().size();
  ASSERT_EQ(0, RunTask(HttpsUrl("/pkg/reneg.bin")));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/reneg.bin", dir + "reneg.bin"));
  std::string log = ProgramLogText().substr(from);
  EXPECT_GE(CountLine(log, "socket, receive failed! tls=[renegotiation: the peer asked for a renegotiation, which "
                           "was refused]"),
            6);
  // Every cut range went on from where it stopped (starting a range again
  // would cost 200,000 bytes per cut); what an idle worker took over from a
  // running one may have been sent twice.
  EXPECT_LE(RangedBytes(), size + size / 10);
}

}  // namespace
