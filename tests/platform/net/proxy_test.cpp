// Proxy settings as curl reads them: which variable wins, how no_proxy
// matches, and how a proxy address (with credentials) is read.
#include "platform/net/proxy.h"

#include <gtest/gtest.h>

namespace net = platform::net;
using Kind = net::ProxyChoice::Kind;

TEST(Proxy, WhichVariableNamesTheProxy) {
  struct Case {
    const char* what;
    net::ProxyEnv env;
    const char* scheme;
    Kind kind;
    const char* variable;
    const char* host;
  };
  auto env = [](auto fill) {
    net::ProxyEnv e;
    fill(e);
    return e;
  };
  const Case cases[] = {
      {"nothing set", {}, "http", Kind::kDirect, "", ""},
      {"http_proxy for http", env([](auto& e) { e.http_proxy = "p1:3128"; }), "http", Kind::kProxy, "http_proxy", "p1"},
      {"http_proxy is not for https", env([](auto& e) { e.http_proxy = "p1:3128"; }), "https", Kind::kDirect, "", ""},
      {"lower case https_proxy wins", env([](auto& e) {
         e.https_proxy = "p1";
         e.HTTPS_PROXY = "p2";
       }),
       "https", Kind::kProxy, "https_proxy", "p1"},
      {"upper case HTTPS_PROXY", env([](auto& e) { e.HTTPS_PROXY = "p2"; }), "https", Kind::kProxy, "HTTPS_PROXY", "p2"},
      {"scheme proxy before all_proxy", env([](auto& e) {
         e.https_proxy = "p1";
         e.all_proxy = "p3";
       }),
       "https", Kind::kProxy, "https_proxy", "p1"},
      {"all_proxy for http", env([](auto& e) { e.all_proxy = "p3"; }), "http", Kind::kProxy, "all_proxy", "p3"},
      {"lower all_proxy before ALL_PROXY", env([](auto& e) {
         e.all_proxy = "p3";
         e.ALL_PROXY = "p4";
       }),
       "https", Kind::kProxy, "all_proxy", "p3"},
      {"ALL_PROXY last", env([](auto& e) { e.ALL_PROXY = "p4"; }), "http", Kind::kProxy, "ALL_PROXY", "p4"},
      {"other schemes go as http", env([](auto& e) { e.http_proxy = "p1"; }), "ftp", Kind::kProxy, "http_proxy", "p1"},
      {"no_proxy names the host", env([](auto& e) {
         e.http_proxy = "p1";
         e.no_proxy = "cdn.test";
       }),
       "http", Kind::kDirect, "", ""},
      {"lower no_proxy wins over NO_PROXY", env([](auto& e) {
         e.http_proxy = "p1";
         e.no_proxy = "other.test";
         e.NO_PROXY = "cdn.test";
       }),
       "http", Kind::kProxy, "http_proxy", "p1"},
      {"NO_PROXY alone", env([](auto& e) {
         e.https_proxy = "p1";
         e.NO_PROXY = "*";
       }),
       "https", Kind::kDirect, "", ""},
      {"not a proxy address", env([](auto& e) { e.http_proxy = "http://"; }), "http", Kind::kBadAddress, "http_proxy",
       ""},
      {"socks is not spoken", env([](auto& e) { e.all_proxy = "socks5://p5:1080"; }), "https", Kind::kUnsupported,
       "all_proxy", "p5"},
  };
  for (const Case& c : cases) {
    net::ProxyChoice choice = net::ChooseProxy(c.env, c.scheme, "cdn.test");
    EXPECT_EQ(c.kind, choice.kind) << c.what;
    EXPECT_EQ(c.variable, choice.variable) << c.what;
    if (c.kind == Kind::kProxy || c.kind == Kind::kUnsupported) {
      EXPECT_EQ(c.host, choice.address.host) << c.what;
    }
  }
}

TEST(Proxy, NoProxyMatching) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"example.com", "notexample.com", false},
      {"www.example.com", "example.com", false},
      {"EXAMPLE.com", "www.Example.COM", true},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"a.test, example.com ,b.test", "example.com", true},
      {"a.test example.com", "www.example.com", true},  // blanks separate too
      {",,a.test,,", "a.test", true},
      {"a.test,*", "b.test", false},  // "*" counts only alone
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.3", false},
      {"127.0.0.0/8", "127.9.8.7", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"127.0.0.0/33", "127.0.0.1", false},
      {"127.0.0.2", "localhost", false},  // a name is never resolved for address entries
      {"localhost", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"fe80::/16", "fe80::1", true},
      {"", "example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.direct, net::NoProxyMatches(c.no_proxy, c.host)) << "[" << c.no_proxy << "] [" << c.host << "]";
  }
}

TEST(Proxy, ProxyAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme = "";
    const char* host = "";
    int port = 0;
    bool credentials = false;
    const char* user = "";
    const char* password = "";
  };
  const Case cases[] = {
      {"proxy.corp:3128", true, "http", "proxy.corp", 3128, false, "", ""},
      {"http://proxy.corp", true, "http", "proxy.corp", 1080, false, "", ""},
      {" HTTP://Proxy.Corp:8080/ignored/path ", true, "http", "proxy.corp", 8080, false, "", ""},
      {"http://10.1.2.3:3128", true, "http", "10.1.2.3", 3128, false, "", ""},
      {"http://[::1]:3128", true, "http", "::1", 3128, false, "", ""},
      {"https://proxy.corp", true, "https", "proxy.corp", 443, false, "", ""},
      {"socks5://proxy.corp", true, "socks5", "proxy.corp", 1080, false, "", ""},
      {"http://user:secret@proxy:3128", true, "http", "proxy", 3128, true, "user", "secret"},
      {"http://user@proxy:3128", true, "http", "proxy", 3128, true, "user", ""},
      // Reserved characters, percent-encoded as they must be.
      {"http://us%40er%3Ax:p%40ss%3Aw%2Frd%25%23%3F@proxy:3128", true, "http", "proxy", 3128, true, "us@er:x",
       "p@ss:w/rd%#?"},
      // An "@" left as it is still ends the user part at the last one.
      {"http://user:p@ss@proxy:3128", true, "http", "proxy", 3128, true, "user", "p@ss"},
      // A "%" that starts no escape stays.
      {"http://user:100%zz@proxy:3128", true, "http", "proxy", 3128, true, "user", "100%zz"},
      {"http://", false},
      {"http://:3128", false},
      {"://proxy", false},
      {"http://proxy:0", false},
      {"http://proxy:65536", false},
      {"http://proxy:31a8", false},
      {"http://proxy:", false},
      {"proxy host:80", false},
      {"http://pro{xy}:80", false},
      // A "/" left unescaped in a password cuts the address short.
      {"http://user:pa/ss@proxy:3128", false},
      {"h t://proxy", false},
      {"http://[::1", false},
  };
  for (const Case& c : cases) {
    std::optional<net::ProxyAddress> p = net::ParseProxyAddress(c.text);
    ASSERT_EQ(c.ok, p.has_value()) << c.text;
    if (!p) continue;
    EXPECT_EQ(c.scheme, p->scheme) << c.text;
    EXPECT_EQ(c.host, p->host) << c.text;
    EXPECT_EQ(c.port, p->port) << c.text;
    EXPECT_EQ(c.credentials, p->has_credentials) << c.text;
    EXPECT_EQ(c.user, p->user) << c.text;
    EXPECT_EQ(c.password, p->password) << c.text;
  }
}

TEST(Proxy, BasicCredentialsAndLogText) {
  net::ProxyAddress p = *net::ParseProxyAddress("http://Aladdin:open%20sesame@proxy:3128");
  EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", p.BasicAuthorization());
  EXPECT_EQ("http://proxy:3128", p.Text());  // no credentials in what logs show
  EXPECT_EQ("", net::ParseProxyAddress("proxy:1")->BasicAuthorization());
  EXPECT_EQ("http://[::1]:3128", net::ParseProxyAddress("[::1]:3128")->Text());
  EXPECT_EQ("", net::Base64(""));
  EXPECT_EQ("YQ==", net::Base64("a"));
  EXPECT_EQ("YWI=", net::Base64("ab"));
  EXPECT_EQ("YWJj", net::Base64("abc"));
}
