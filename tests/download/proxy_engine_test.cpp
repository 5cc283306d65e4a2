// Every request of the program through the proxy the environment names:
// the segment workers (absolute URIs for http://, CONNECT tunnels for
// https://), the small HTTP client and the libcurl requests, against the
// test proxy (testing/proxy) in front of the test CDN. no_proxy bypasses it
// the same way for the engine and for libcurl; refusing or broken proxies
// end in their codes with the partial file kept; tunnels cut in the middle
// of a body resume through the proxy.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include "download/address_registry.h"
#include "support/curl_request.h"
#include "download/simple_http.h"
#include "platform/net/net.h"
#include "platform/net/proxy.h"
#include "platform/net/tls.h"
#include "testing/proxy/proxy_fixture.h"
#include "testing/tls/test_tls.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"
#include "tests/download/engine_fixture.h"

using namespace qiv::test;
using qiv::testing::CdnRule;
using qiv::testing::ProxyRule;
using qiv::testing::ProxyServer;
using qiv::testing::TestTls;

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class Proxied : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    for (const char* name : kProxyVariables) cleared.push_back(std::make_unique<EnvScope>(name, std::nullopt));
    platform::net::ForgetTlsSessions();
    ASSERT_TRUE(trust.ok());
  }
  void StartAll(const std::string& user = "", const std::string& password = "") {
    const TestTls& tls = TestTls::Get();
    Begin(tls.server_cert_pem, tls.server_key_pem);
    ASSERT_TRUE(proxy.Start("127.0.0.5", user, password));
  }
  void TearDown() override {
    if (proxy.port()) {
      EXPECT_EQ(0, proxy.Stop());
    }
    Engine::TearDown();
    vars.clear();
    cleared.clear();
  }
  void Set(const char* name, const std::string& value) { vars.push_back(std::make_unique<EnvScope>(name, value)); }
  void Unset(const char* name) { vars.push_back(std::make_unique<EnvScope>(name, std::nullopt)); }
  // The proxy address with credentials ("user:password" as written in the URL).
  std::string ProxyUrl(const std::string& userinfo = "") const {
    return "http://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.5:" + std::to_string(proxy.port());
  }
  int Count(const std::string& method) {
    int n = 0;
    for (const auto& r : proxy.Requests()) n += r.method == method;
    return n;
  }
  ProxyServer proxy;
  qiv::testing::TrustedTestCa trust;
  std::vector<std::unique_ptr<EnvScope>> cleared, vars;
};

TEST_F(Proxied, EveryClientGoesThroughTheProxy) {
  StartAll();
  const int64_t size = 2 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/plain.bin", size, 61));
  ASSERT_TRUE(cdn.AddFile("/pkg/secure.bin", size, 62));
  Set("http_proxy", ProxyUrl());
  Set("https_proxy", ProxyUrl());
  size_t from = ProgramLogText().size();

  // The segment workers: absolute URIs for http://, tunnels for https://.
  ASSERT_EQ(0, RunTask(Url("/pkg/plain.bin")));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/plain.bin", dir + "plain.bin"));
  std::string absolute = "http://127.0.0.2:" + std::to_string(cdn.port()) + "/pkg/plain.bin";
  int gets = 0;
  for (const auto& r : proxy.Requests()) gets += r.method == "GET" && r.target == absolute;
  // The examination, the resume test and the ranges: up to six, fewer when
  // the timing of a loaded machine decides how many start for 2 MiB.
  EXPECT_GE(gets, 3);
  ASSERT_TRUE(proxy.Clear());
  ASSERT_EQ(0, RunTask(HttpsUrl("/pkg/secure.bin"), 8));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/secure.bin", dir + "secure.bin"));
  int tunnels = 0;
  for (const auto& r : proxy.Requests()) {
    EXPECT_EQ("CONNECT", r.method);
    tunnels += r.target == "127.0.0.2:" + std::to_string(cdn.port()) && r.status == 200;
  }
  EXPECT_GE(tunnels, 3);
  EXPECT_GE(proxy.ForwardedBytes(), size);
  // Through a proxy the proxy picks the address: no address is probed.
  for (const auto& r : cdn.Requests()) EXPECT_NE("HEAD", r.method);
  std::string log = ProgramLogText().substr(from);
  EXPECT_GE(CountLine(log, "init host=[127.0.0.2] through proxy=[" + ProxyUrl() + "], no address choice."), 1);

  // The small HTTP client.
  ASSERT_TRUE(proxy.Clear());
  CSimpleHttp post;
  EXPECT_EQ(0, post.PostXml(W("http://127.0.0.3:" + std::to_string(cdn.port()) + "/track"), L"<r/>"));
  std::vector<qiv::testing::ProxyRequest> seen = proxy.Requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("POST", seen[0].method);
  EXPECT_EQ("http://127.0.0.3:" + std::to_string(cdn.port()) + "/track", seen[0].target);

  // libcurl requests, and the size probe for a file already on disk.
  ASSERT_TRUE(proxy.Clear());
  ASSERT_TRUE(cdn.WriteFile("/conf.xml", "<conf/>"));
  CurlLimits limits;
  limits.connect_timeout_ms = 5000;
  limits.transfer_timeout_ms = 5000;
  EXPECT_EQ("<conf/>", CurlRequest(Url("/conf.xml", "127.0.0.4"), false, {}, false, false, limits));
  EXPECT_EQ("<conf/>", CurlRequest(HttpsUrl("/conf.xml", "127.0.0.4"), false, {}, false, false, limits));
  platform::net::HeadProbeTimeouts generous{5000, 5000, 5000, 5000};
  EXPECT_EQ(size, GetCdnFileSize(HttpsUrl("/pkg/secure.bin", "127.0.0.3").c_str(), generous));
  EXPECT_EQ(1, Count("GET"));
  EXPECT_EQ(2, Count("CONNECT"));
}

// Which requests the proxy sees, for the engine and for libcurl, under a
// table of settings: both follow the same rules.
TEST_F(Proxied, NoProxyAndTheVariablesAreReadAlikeByTheEngineAndLibcurl) {
  QIV_RUN_IN_MOUNT_NAMESPACE(qiv::testing::PrivateHostsSetup(kHosts));
  StartAll();
  ASSERT_TRUE(cdn.AddFile("/pkg/small.bin", 100000, 71));
  struct Case {
    const char* variable;
    const char* no_proxy_variable;
    const char* no_proxy;
    const char* host;
    bool proxied;
  };
  const Case cases[] = {
      {"http_proxy", "", "", "127.0.0.2", true},
      {"http_proxy", "no_proxy", "127.0.0.2", "127.0.0.2", false},
      {"http_proxy", "no_proxy", "127.0.0.3", "127.0.0.2", true},
      {"http_proxy", "no_proxy", "127.0.0.0/8", "127.0.0.2", false},
      {"http_proxy", "NO_PROXY", "127.0.0.2", "127.0.0.2", false},
      {"http_proxy", "no_proxy", "*", "127.0.0.2", false},
      {"HTTP_PROXY", "", "", "127.0.0.2", false},  // never read
      {"all_proxy", "", "", "127.0.0.2", true},
      {"ALL_PROXY", "", "", "cdn.test", true},
      {"http_proxy", "no_proxy", "cdn.test", "cdn.test", false},
      {"http_proxy", "no_proxy", ".test", "cdn.test", false},
      {"http_proxy", "no_proxy", "other.test, test", "cdn.test", false},
      {"http_proxy", "no_proxy", "dn.test", "cdn.test", true},
      {"http_proxy", "no_proxy", "127.0.0.2", "cdn.test", true},  // names are not resolved for address entries
  };
  CurlLimits limits;
  limits.connect_timeout_ms = 5000;
  limits.transfer_timeout_ms = 5000;
  int id = 20;
  for (const Case& c : cases) {
    std::string what = std::string(c.variable) + " " + c.no_proxy_variable + "=" + c.no_proxy + " " + c.host;
    SCOPED_TRACE(what);
    vars.clear();
    Set(c.variable, ProxyUrl());
    if (*c.no_proxy_variable) Set(c.no_proxy_variable, c.no_proxy);
    EXPECT_EQ(c.proxied, platform::net::ChooseProxy(platform::net::ProxyEnv::FromProcess(), "http", c.host).kind ==
                             platform::net::ProxyChoice::Kind::kProxy);
    ASSERT_TRUE(proxy.Clear());
    ASSERT_EQ(0, RunTask(Url("/pkg/small.bin", c.host), id++));
    EXPECT_EQ(c.proxied, Count("GET") > 0) << "the engine";
    ASSERT_TRUE(proxy.Clear());
    EXPECT_FALSE(CurlRequest(Url("/pkg/small.bin", c.host), false, {}, false, false, limits).empty());
    EXPECT_EQ(c.proxied, Count("GET") == 1) << "libcurl";
    ::unlink((dir + "small.bin").c_str());
  }
}

TEST_F(Proxied, RefusingAndBrokenProxiesEndInTheirCodesAndKeepThePartialFile) {
  StartAll("qiv", "secret");
  const int64_t size = 6 << 20;
  const std::string file = "/pkg/kept.bin";
  ASSERT_TRUE(cdn.AddFile(file, size, 81));
  ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(400000)));
  Set("https_proxy", ProxyUrl("qiv:secret"));
  const ResumeRecord before = DownloadPartly(HttpsUrl(file), file, size / 2);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(cdn.Clear());
  ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(400000)));

  int closed_port = 0;
  {
    int l = platform::net::Listen(platform::net::TextToIp("127.0.0.6"), 0, 1);
    closed_port = platform::net::LocalPort(l);
    platform::net::CloseSocket(l);
  }
  std::string cdn_authority = "127.0.0.2:" + std::to_string(cdn.port());
  using Network = DownloadNotes::Network;
  struct Case {
    const char* what;
    bool https;
    std::string proxy_value;
    ProxyRule rule;
    bool retried;
    std::string line;
    Network note;           // what the engine noted last for its owner
    std::string noted;      // the note's fact: the proxy's status line, the variable, the unreached proxy,
                            // the start of the TLS failure
  };
  ProxyRule none, forbidden, html_now, html_later;
  forbidden.connect_status = 403;
  html_now.connect_html = 1;
  html_later.connect_html = 2;
  const std::string good = ProxyUrl("qiv:secret");
  const std::string proxy_authority = "127.0.0.5:" + std::to_string(proxy.port());
  const std::string down = "127.0.0.6:" + std::to_string(closed_port);
  const std::string refused_407 = "HTTP/1.1 407 Proxy Authentication Required";
  const Case cases[] = {
      {"no credentials", true, ProxyUrl(), none, false,
       "proxy=[" + ProxyUrl() + "] asks for credentials (none given): 407 Proxy Authentication Required.",
       Network::kProxyRefused, refused_407},
      {"wrong password", true, ProxyUrl("qiv:wrong"), none, false,
       "proxy=[" + ProxyUrl() + "] refused the credentials of user [qiv]: 407 Proxy Authentication Required.",
       Network::kProxyRefused, refused_407},
      {"wrong password, plain http", false, ProxyUrl("qiv:wrong"), none, false,
       "proxy=[" + ProxyUrl() + "] refused the credentials: 407.", Network::kProxyRefused, refused_407},
      {"tunnel refused", true, good, forbidden, false,
       "proxy=[" + ProxyUrl() + "] refused the tunnel to [" + cdn_authority + "]: 403 Forbidden.",
       Network::kProxyRefused, "HTTP/1.1 403 Forbidden"},
      {"not a URL", true, "http://", none, false, "proxy, https_proxy=[http://] is not a proxy address.",
       Network::kProxySetting, "https_proxy"},
      {"socks", true, "socks5://127.0.0.5:1080", none, false,
       "proxy, https_proxy=[socks5://127.0.0.5:1080] names a [socks5] proxy; only http proxies are supported.",
       Network::kProxySetting, "https_proxy"},
      {"credentials masked in the log", true, "http://user:pw@", none, false,
       "proxy, https_proxy=[http://***@] is not a proxy address.", Network::kProxySetting, "https_proxy"},
      {"proxy down", true, "http://" + down, none, true, "proxy=[http://" + down + "] cannot be reached.",
       Network::kUnreached, down},
      {"200 and a page at once", true, good, html_now, true,
       "proxy=[" + ProxyUrl() + "] sent 56 bytes of its own after CONNECT [" + cdn_authority +
           "] 200: [<html><body>Please log in to the network.</body></html>?].",
       Network::kNone, ""},
      {"200 and a page later", true, good, html_later, true,
       "proxy=[" + ProxyUrl() + "]: what came through the tunnel to [" + cdn_authority + "] is not TLS.",
       Network::kTlsFailed, "the peer does not speak TLS ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vars.clear();
    Set(c.https ? "https_proxy" : "http_proxy", c.proxy_value);
    ASSERT_TRUE(proxy.SetRule(c.rule));
    size_t from = ProgramLogText().size();
    EXPECT_EQ(5, RunTask(c.https ? HttpsUrl(file) : Url(file)));
    std::string log = ProgramLogText().substr(from);
    EXPECT_GE(CountLine(log, c.line), 1) << log.substr(0, 3000);
    if (c.retried) {
      EXPECT_GE(CountLine(log, "start download, retry=[9]"), 1);
    } else {
      EXPECT_EQ(0, CountLine(log, "start download, retry=[1]"));
      EXPECT_EQ(0, CountLine(log, "get remote site info, try=[1]"));
      EXPECT_NE(std::string::npos, log.find(" - download stops without retry: "));
    }
    DownloadNotes notes = dm->TaskManagerOf(7)->ReadNotes();
    EXPECT_EQ(c.note, notes.last_network);
    switch (c.note) {
      case Network::kProxyRefused:
        EXPECT_EQ(c.noted, notes.status_line);
        EXPECT_EQ(proxy_authority, notes.answer_from);
        EXPECT_EQ(c.proxy_value != ProxyUrl(), notes.proxy_credentials);
        break;
      case Network::kProxySetting:
        EXPECT_EQ(c.noted, notes.proxy_variable);
        break;
      case Network::kTlsFailed:
        EXPECT_EQ(cdn_authority, notes.answer_from);
        EXPECT_EQ(0u, notes.refusal.rfind(c.noted, 0)) << notes.refusal;
        break;
      case Network::kUnreached:
        EXPECT_EQ(c.noted, notes.unreached);
        EXPECT_TRUE(notes.unreached_proxy);
        EXPECT_EQ(ECONNREFUSED, notes.connect_error);
        break;
      default:
        break;
    }
    ExpectPartialKept(file, size, before);
    EXPECT_EQ(0, BodyBytes());  // nothing reached the server
  }
  // The right credentials again: only the missing bytes come.
  vars.clear();
  Set("https_proxy", good);
  ASSERT_TRUE(proxy.Clear());
  ASSERT_EQ(0, RunTask(HttpsUrl(file)));
  EXPECT_TRUE(SameFile(cdn.root() + file, dir + "kept.bin"));
  // Fetching the file anew would cost all of it; what comes beyond the
  // missing part is what idle workers took over from running ones.
  EXPECT_LE(RangedBytes(), size - before.downloaded + (3 << 19));
}

TEST_F(Proxied, CredentialsWithReservedCharactersArePercentDecoded) {
  const std::string user = "us@r:x", password = "p@ss:w/rd%#?";
  StartAll(user, password);
  ASSERT_TRUE(cdn.AddFile("/pkg/c.bin", 500000, 91));
  std::string encoded = ProxyUrl("us%40r%3Ax:p%40ss%3Aw%2Frd%25%23%3F");
  Set("http_proxy", encoded);
  Set("https_proxy", encoded);
  ASSERT_EQ(0, RunTask(Url("/pkg/c.bin")));
  ::unlink((dir + "c.bin").c_str());
  ASSERT_EQ(0, RunTask(HttpsUrl("/pkg/c.bin"), 8));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/c.bin", dir + "c.bin"));
  CurlLimits limits;
  limits.connect_timeout_ms = 5000;
  limits.transfer_timeout_ms = 5000;
  ASSERT_TRUE(cdn.WriteFile("/conf.xml", "<conf/>"));
  EXPECT_EQ("<conf/>", CurlRequest(HttpsUrl("/conf.xml"), false, {}, false, false, limits));
  for (const auto& r : proxy.Requests()) EXPECT_NE(407, r.status) << r.method << " " << r.target;
  // The password never shows in the log.
  EXPECT_EQ(std::string::npos, ProgramLogText().find("p@ss"));
  EXPECT_EQ(std::string::npos, ProgramLogText().find("p%40ss"));
}

TEST_F(Proxied, TunnelsCutInTheMiddleOfABodyResumeThroughTheProxy) {
  StartAll();
  const int64_t size = 3 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/cut.bin", size, 95));
  // Limited, so the server sends little more than the proxy passes on.
  ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(1000000)));
  ProxyRule cut;
  cut.reset_after = 300000;
  ASSERT_TRUE(proxy.SetRule(cut));
  Set("http_proxy", ProxyUrl());
  Set("https_proxy", ProxyUrl());
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    ASSERT_TRUE(cdn.Clear());
    ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(1000000)));
    size_t from = ProgramLogText().size();
    ASSERT_EQ(0, RunTask(https ? HttpsUrl("/pkg/cut.bin") : Url("/pkg/cut.bin"), https ? 8 : 7));
    EXPECT_TRUE(SameFile(cdn.root() + "/pkg/cut.bin", dir + "cut.bin"));
    EXPECT_GE(CountLine(ProgramLogText().substr(from), "download, retry=[1]"), 6);  // every range was cut
    // Each cut range went on where it stopped: every range request starts
    // at an offset no earlier one started at (a range asked again from its
    // beginning would repeat its start, and could never get past 300,000
    // of its 524,288 bytes). How much the server sent beyond the file is
    // what was in flight when a tunnel was cut, which depends on how busy
    // the machine is, so it is not a measure of this.
    std::set<std::string> starts;
    for (const auto& r : cdn.Requests()) {
      if (r.method != "GET" || r.range == "-" || r.range == "bytes=0-" || r.range == "bytes=0-1") continue;
      const std::string start = r.range.substr(0, r.range.find('-'));
      EXPECT_TRUE(starts.insert(start).second) << "asked twice from " << r.range;
    }
    EXPECT_GE(starts.size(), 12u);  // six ranges, each asked again after its cut
    ::unlink((dir + "cut.bin").c_str());
  }
}

}  // namespace
