// A product that pins its maker's key takes the runtime configuration only
// with a valid signature: every way an answer can be wrong leaves the
// product's own values in charge, is logged and shows in the tracking
// record's remark; the newest accepted issue time only grows.
#include <gtest/gtest.h>

#include "app/qiv_mgr.h"
#include "app/runtime_trust.h"
#include "app/server_config.h"
#include "app/task_list.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "support/runtime_signature.h"
#include "testing/analytics/analytics_server.h"
#include "testing/proxy/tampering_proxy.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/app/startup/log_capture.h"
#include "tests/common/test_run.h"

using qiv::testing::PlatformRequest;
using qiv::testing::RuntimeXml;
using support::PrivateKey;

namespace {

const std::string kProductUrl = "http://127.0.0.2:9/pkg/Nodewise_setup.exe";
const std::string kServerUrl = "http://127.0.0.2:9/pkg/Nodewise_5.exe";
const std::string kMd5 = "0123456789ABCDEF0123456789ABCDEF";
const std::string kEvilUrl = "http://127.0.0.9:9/pkg/Nodewise_X.exe";  // as long as kServerUrl
const std::string kEvilMd5 = "FEDCBA9876543210FEDCBA9876543210";
const std::string kRuntime =
    RuntimeXml("<version>5.0</version><download_url>" + kServerUrl + "</download_url><md5>" + kMd5 + "</md5>");

TEST(RuntimeSignatureUrl, BesideTheAnswerWithTheQueryKept) {
  EXPECT_EQ(RuntimeSignatureUrl(L"http://cdn.test/x/xml/7_abc.xml"), L"http://cdn.test/x/xml/7_abc.xml.sig");
  EXPECT_EQ(RuntimeSignatureUrl(L"http://p.test/rest/v2/downloader/runtime/?client_sign={A}&qiv=3.0.3"),
            L"http://p.test/rest/v2/downloader/runtime.sig?client_sign={A}&qiv=3.0.3");
}

class RuntimeTrustTest : public qiv::test::SetupMachine {
 protected:
  void SetUp() override {
    SetupMachine::SetUp();
    ASSERT_TRUE(ca_.ok());
    setenv("SSL_CERT_FILE", ca_.path().c_str(), 1);
    ASSERT_TRUE(web_.Start("127.0.0.1"));
    web_.SetTrackIdAnswer("{\"code\":0,\"data\":\"trk-1\"}");
    spec_.server_host = platform_.Root();
    spec_.main_url = kProductUrl;
    spec_.extra = "<ProdWebServer>127.0.0.1:" + std::to_string(web_.port()) + "</ProdWebServer>";
    mgr_.server_limits.attempts = 1;
  }
  void TearDown() override {
    web_.Stop();
    unsetenv("SSL_CERT_FILE");
    SetupMachine::TearDown();
  }
  void Pin(const std::vector<const PrivateKey*>& keys) {
    std::string xml = "<TrustKeys>";
    for (const PrivateKey* k : keys) xml += "<Key>" + k->Public().Text() + "</Key>";
    spec_.extra += xml + "</TrustKeys>";
  }
  std::string Sign(const PrivateKey& key, int64_t issued, int64_t expires, const std::string& body = kRuntime) {
    return support::MakeRuntimeSignature(key, "4711", issued, expires, body);
  }
  // The remark pair of the signature check ("" when there is none).
  static std::wstring Remark() {
    for (const std::wstring& p : TrackState::Get().Pairs()) {
      if (p.rfind(L"{\"runtimesig\":", 0) == 0) return p;
    }
    return L"";
  }

  qiv::testing::TrustedTestCa ca_;
  qiv::testing::AnalyticsTestServer web_;
  qiv::test::ProductSpec spec_;
  QivMgr mgr_;
  PrivateKey maker_ = *PrivateKey::Generate();
  PrivateKey other_ = *PrivateKey::Generate();
};

TEST_F(RuntimeTrustTest, OnlyAValidSignatureByAPinnedKeyLetsTheAnswerIn) {
  Pin({&maker_});
  ASSERT_TRUE(Load(mgr_, spec_));
  const int64_t now = platform::Now();
  std::string changed = kRuntime;
  changed[changed.find("5.0")] = '6';  // one byte

  struct Case {
    const char* name;
    std::string served;     // the runtime XML the server hands out
    std::string signature;  // "" : none (404)
    std::optional<int64_t> stored;  // the newest issue time already accepted here
    const char* verdict;
  } cases[] = {
      {"valid", kRuntime, Sign(maker_, now - 60, now + 3600), std::nullopt, "accepted"},
      {"signed by another key", kRuntime, Sign(other_, now - 60, now + 3600), std::nullopt, "unknown key"},
      {"one byte changed", changed, Sign(maker_, now - 60, now + 3600), std::nullopt, "bad signature"},
      {"no signature", kRuntime, "", std::nullopt, "missing"},
      {"issued before the one accepted", kRuntime, Sign(maker_, now - 60, now + 3600), now - 59,
       "older than accepted"},
      {"expired", kRuntime, Sign(maker_, now - 7200, now - 3600), std::nullopt, "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegKey::DeleteKey(platform::Hive::LocalMachine, kRuntimeIssuedKey);
    if (c.stored) {
      ASSERT_TRUE(RecordAcceptedIssue(L"4711", *c.stored));
    }
    TrackState::Get().ResetForTesting();
    platform_.SetRuntimeXml(c.served);
    platform_.SetRuntimeSignature(c.signature);
    LogCapture::Get().Take();
    const bool accepted = std::string(c.verdict) == "accepted";

    EXPECT_EQ(LoadServerXml(mgr_), accepted);
    MainPackage main = ChooseMainPackage(mgr_.product, mgr_.server, false);
    EXPECT_EQ(main.url, platform::Utf8ToWideString(accepted ? kServerUrl : kProductUrl));
    EXPECT_EQ(main.md5, platform::Utf8ToWideString(accepted ? kMd5 : ""));
    EXPECT_EQ(mgr_.server.version, accepted ? L"5.0" : L"");
    EXPECT_EQ(Remark(), L"{\"runtimesig\":\"" + platform::Utf8ToWideString(c.verdict) + L"\"}");
    std::string log = LogCapture::Get().Take();
    if (accepted) {
      EXPECT_NE(log.find(" - LoadServerXml, signature accepted, key=[" + maker_.Public().Id() + "]"), std::string::npos)
          << log;
      EXPECT_EQ(NewestAcceptedIssue(L"4711"), now - 60);
    } else {
      EXPECT_NE(log.find(std::string(" - LoadServerXml, runtime configuration refused: signature ") + c.verdict),
                std::string::npos)
          << log;
      EXPECT_EQ(NewestAcceptedIssue(L"4711"), c.stored);  // a refused answer records nothing
    }
  }
  // The signature was asked for beside the answer.
  std::vector<PlatformRequest> requests = platform_.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].kind, PlatformRequest::Kind::kRuntimeSignature);
  EXPECT_EQ(requests[1].target.rfind("/rest/v2/downloader/runtime.sig?client_sign=", 0), 0u) << requests[1].target;
}

TEST_F(RuntimeTrustTest, ATamperingProxyOnPlainHttpGetsNothingIn) {
  // The proxy swaps the package's address and MD5 in every answer it relays.
  qiv::testing::TamperingProxy proxy;
  ASSERT_TRUE(proxy.Start("127.0.0.1", {{kServerUrl, kEvilUrl}, {kMd5, kEvilMd5}}));
  qiv::test::EnvScope via("http_proxy", proxy.Url());
  qiv::test::EnvScope none("no_proxy", std::nullopt);
  qiv::test::EnvScope none_upper("NO_PROXY", std::nullopt);
  const int64_t now = platform::Now();
  platform_.SetRuntimeXml(kRuntime);
  platform_.SetRuntimeSignature(Sign(maker_, now - 60, now + 3600));

  // Without a pinned key the swapped values are taken: this is what the
  // signature is for.
  {
    QivMgr plain;
    plain.server_limits.attempts = 1;
    ASSERT_TRUE(Load(plain, spec_));
    ASSERT_TRUE(LoadServerXml(plain));
    EXPECT_EQ(ChooseMainPackage(plain.product, plain.server, false).url, platform::Utf8ToWideString(kEvilUrl));
    EXPECT_EQ(plain.server.md5, platform::Utf8ToWideString(kEvilMd5));
    EXPECT_EQ(Remark(), L"");  // nothing checked, nothing said
  }
  const int before = proxy.tampered();
  EXPECT_GE(before, 1);

  Pin({&maker_});
  ASSERT_TRUE(Load(mgr_, spec_));
  LogCapture::Get().Take();
  EXPECT_FALSE(LoadServerXml(mgr_));
  EXPECT_GT(proxy.tampered(), before);  // it did change this answer too
  MainPackage main = ChooseMainPackage(mgr_.product, mgr_.server, false);
  EXPECT_EQ(main.url, platform::Utf8ToWideString(kProductUrl));
  EXPECT_EQ(main.md5, L"");
  EXPECT_EQ(Remark(), L"{\"runtimesig\":\"bad signature\"}");
  EXPECT_NE(LogCapture::Get().Take().find(" - LoadServerXml, runtime configuration refused: signature bad signature"),
            std::string::npos);
}

TEST_F(RuntimeTrustTest, RotationAndTheIssueTimeRecord) {
  // A setup that pins the new key only accepts a file signed by the old and
  // the new key; the record keeps the newest accepted time and never falls.
  Pin({&other_});
  ASSERT_TRUE(Load(mgr_, spec_));
  const int64_t now = platform::Now();
  platform_.SetRuntimeXml(kRuntime);
  platform_.SetRuntimeSignature(Sign(maker_, now - 10, now + 3600) + "\n" + Sign(other_, now - 10, now + 3600));
  EXPECT_TRUE(LoadServerXml(mgr_));
  EXPECT_EQ(NewestAcceptedIssue(L"4711"), now - 10);
  EXPECT_TRUE(RecordAcceptedIssue(L"4711", now - 500));
  EXPECT_EQ(NewestAcceptedIssue(L"4711"), now - 10);
  // The same answer again (a second run, the fork instance) is still fine.
  EXPECT_TRUE(LoadServerXml(mgr_));

  // A TrustKeys element without any usable key trusts nothing.
  QivMgr broken;
  broken.server_limits.attempts = 1;
  qiv::test::ProductSpec spec = spec_;
  spec.extra = spec_.extra.substr(0, spec_.extra.find("<TrustKeys>")) + "<TrustKeys><Key>not a key</Key></TrustKeys>";
  LogCapture::Get().Take();
  ASSERT_TRUE(Load(broken, spec));
  EXPECT_FALSE(LoadServerXml(broken));
  EXPECT_EQ(broken.server.download_url, L"");
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - LoadLocalXml, runtime configuration must be signed, keys=[]."), std::string::npos) << log;
  EXPECT_NE(log.find(" - LoadServerXml, runtime configuration refused: signature unknown key"), std::string::npos);
}

}  // namespace
