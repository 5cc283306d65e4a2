// The demo's services program: started as the demo starts it, each service
// answers what the demo product asks of it, and a SIGTERM ends them all.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/curl_request.h"
#include "download/md5.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "testing/common/server_process.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

namespace {

// "http://host:port/" -> port
uint16_t PortOf(const std::string& url) {
  // If the URL has no colon, npos + 1 wraps to 0 and stoi of the whole URL throws. A trailing "/"
  // is ignored because stoi stops at it.
  size_t colon = url.rfind(':');
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

// Returns the text between the first open at or after from and the next close. For example,
// ("<a>x</a>", "<a>", "</a>") gives "x". A missing open gives an empty string; a missing close
// makes the length huge, so the rest of the text is returned.
std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0) {
  size_t at = text.find(open, from);
  if (at == std::string::npos) return std::string();
  at += open.size();
  return text.substr(at, text.find(close, at) - at);
}

std::string Get(const std::string& url) {
  CurlLimits limits;
  // Both limits are 10 s, so a service that never answers fails the check instead of stalling the
  // test.
  limits.connect_timeout_ms = limits.transfer_timeout_ms = 10000;
  return CurlRequest(platform::Utf8ToWideString(url), false, {}, false, false, limits);
}

TEST(DemoServices, EachServiceAnswersAndAllEndOnSigterm) {
  qiv::test::ScratchDir out("qiv-demo-services");
  qiv::test::RunningProgram services({QIV_DEMO_SERVICES, "--qiv", QIV_PROGRAM, "--out", out.path().string(), "--pad",
                                      "300000", "--rate", "0"});
  ASSERT_TRUE(services.started());
  // The services may take up to 120 s to print READY; on timeout their standard error is shown.
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return services.Out().find("READY\n") != std::string::npos; },
                                   std::chrono::seconds(120)))
      << services.Err();
  std::map<std::string, std::string> env = qiv::test::ReadNameValues(out.path() / "services.env");
  std::map<std::string, std::string> machine = qiv::test::ReadNameValues(out.path() / "qiv.env");
  for (const char* key : {"PLATFORM", "CDN", "CDN_ADDRESSES", "ANALYTICS", "PAGES", "PROGRAM", "TITLE",
                          "INSTALLED_PRODUCT", "INSTALLED_DEPENDENT"}) {
    // env[key] inserts an empty value for an absent key, so this one check catches both missing
    // and blank entries.
    ASSERT_FALSE(env[key].empty()) << key;
  }
  EXPECT_EQ(env["CDN_ADDRESSES"], "127.0.0.2,127.0.0.3,127.0.0.4");
  EXPECT_EQ(machine["SSL_CERT_FILE"], (out.path() / "ca.pem").string());
  EXPECT_EQ(machine["QIV_SYSROOT"], (out.path() / "machine/sys").string());

  // The platform server's answer names both packages on cdn.test with their digests.
  const std::string runtime = Get(env["PLATFORM"] + "rest/v2/downloader/runtime/?client_sign=x&product_id=4711&qiv=1");
  const std::string main_url = Between(runtime, "<download_url>", "</download_url>");
  const std::string main_md5 = Between(runtime, "<md5>", "</md5>");
  const std::string helper_url = Between(runtime, "<Url_Down>", "</Url_Down>");
  // The search starts at <bind>, so this is the helper's <md5> and not the main one. Without
  // <bind>, find from npos gives an empty string, and the size check below fails.
  const std::string helper_md5 = Between(runtime, "<md5>", "</md5>", runtime.find("<bind>"));
  ASSERT_EQ(main_url, env["CDN"] + "pkg/Nodewise_setup.exe") << runtime;
  ASSERT_EQ(helper_url, env["CDN"] + "pkg/Nodewise_helper_setup.exe") << runtime;
  // An MD5 digest written in hex is 32 characters.
  ASSERT_EQ(main_md5.size(), 32u);
  ASSERT_EQ(helper_md5.size(), 32u);
  EXPECT_NE(main_md5, helper_md5);
  EXPECT_EQ(Between(runtime, "<banner_url>", "</banner_url>"), env["PAGES"] + "banner.html");

  // Every CDN address serves each package with the digest the platform server gave.
  const uint16_t cdn_port = PortOf(env["CDN"]);
  struct Package {
    std::string path, md5;
  } packages[] = {{"/pkg/Nodewise_setup.exe", main_md5}, {"/pkg/Nodewise_helper_setup.exe", helper_md5}};
  for (const std::string address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (const Package& p : packages) {
      std::string answer = qiv::testing::RawHttpGet(address, cdn_port, p.path);
      // Only the status line is checked. The body after the blank line is saved to a file because
      // GetFileMd5 takes a path, and each package overwrites the same file.
      ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << address << p.path;
      size_t body = answer.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      ASSERT_TRUE(qiv::test::WriteAll(out.path() / "fetched", answer.substr(body + 4)));
      // GetFileMd5 returns a wide string, so it is converted to UTF-8 before being compared with
      // the platform server's digest.
      EXPECT_EQ(platform::WideToUtf8String(GetFileMd5((out.path() / "fetched").wstring())), p.md5) << address << p.path;
    }
  }
  // The host name's addresses in the private hosts file.
  EXPECT_EQ(qiv::test::ReadAll(out.path() / "hosts"),
            "127.0.0.1 localhost\n127.0.0.2 cdn.test\n127.0.0.3 cdn.test\n127.0.0.4 cdn.test\n");

  // The analytics and product-web server answers over TLS verified with the CA written for the product.
  {
    // The server's certificate is checked against the CA the demo wrote, so the client is pointed
    // at ca.pem while this block runs.
    qiv::test::EnvScope ca("SSL_CERT_FILE", (out.path() / "ca.pem").string());
    EXPECT_NE(Get(env["ANALYTICS"] + "api/v1/prodweb/trk?pid=4711&os=Windows"), "");
  }
  // The pages.
  for (const char* page : {"banner.html", "license.html", "thanks.html"}) {
    EXPECT_NE(Get(env["PAGES"] + page).find("<html"), std::string::npos) << page;
  }

  // The product's copy of qiv carries the demo product, addressed to these services.
  std::optional<platform::ResourceBundle> bundle = platform::ReadBundleFromFile(env["PROGRAM"]);
  ASSERT_TRUE(bundle);
  const platform::Resource* xml = bundle->Find("XML", 106);
  ASSERT_TRUE(xml);
  // The product settings are the XML resource's raw bytes copied into a string.
  const std::string product(xml->data.begin(), xml->data.end());
  EXPECT_NE(product.find("<ProductName>Reelix Nodewise</ProductName>"), std::string::npos) << product;
  EXPECT_NE(product.find("<ServerHost>" + env["PLATFORM"] + "</ServerHost>"), std::string::npos) << product;
  EXPECT_NE(product.find("<Url_Install>" + env["PAGES"] + "thanks.html</Url_Install>"), std::string::npos) << product;
  // The analytics address is host:port with no scheme, matched as a prefix since the closing tag
  // is not checked.
  EXPECT_NE(product.find("<AnalyticsServer>127.0.0.1:" + std::to_string(PortOf(env["ANALYTICS"]))), std::string::npos);

  // A stop ends every service: nothing answers on any of their ports any more.
  ASSERT_TRUE(services.Signal(SIGTERM));
  // A clean exit code 0 after SIGTERM shows every service was stopped on purpose, not killed.
  EXPECT_EQ(services.Wait(), 0) << services.Err();
  struct Endpoint {
    std::string address;
    uint16_t port;
  } endpoints[] = {{"127.0.0.1", PortOf(env["PLATFORM"])}, {"127.0.0.1", PortOf(env["ANALYTICS"])},
                   {"127.0.0.1", PortOf(env["PAGES"])},    {"127.0.0.2", cdn_port},
                   {"127.0.0.3", cdn_port},                {"127.0.0.4", cdn_port}};
  for (const Endpoint& e : endpoints) {
    // As in the demo run, an empty answer is taken to mean the port is closed.
    EXPECT_EQ(qiv::testing::RawHttpGet(e.address, e.port, "/"), "") << e.address << ":" << e.port;
  }
}

}  // namespace
