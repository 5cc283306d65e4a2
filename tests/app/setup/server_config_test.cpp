// The runtime configuration: its reading, its request address, and
// LoadServerXml against the test platform server, faults included.
#include "app/server_config.h"

#include <gtest/gtest.h>

#include "app/qiv_mgr.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "testing/analytics/analytics_server.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/app/startup/log_capture.h"

using qiv::testing::PlatformFault;
using qiv::testing::PlatformRequest;
using qiv::testing::RuntimeXml;

namespace {

// Turns the UTF-8 literals of these tests into the wide strings that ReadServerXml and the
// configuration fields use.
std::wstring W(const std::string& s) { return platform::Utf8ToWideString(s); }

// Every runtime field the tests read, with values that are easy to trace: AAA, BBB and DDD come
// back joined as the digest field, and the banner address already has a query, so a time parameter
// must be added with "&".
const std::string kRuntime =
    "<version>5.1.0.2</version><install_url>http://thanks.test/s</install_url>"
    "<download_url>http://cdn.test/pkg/a.exe</download_url><banner_url>http://banner.test/b?x=1</banner_url>"
    "<oiap_url>http://lic.test/</oiap_url><md5>AAA</md5><history_md5_32>BBB</history_md5_32>"
    "<md5_64>DDD</md5_64><filesize>1234</filesize><netfx_minver>4.7</netfx_minver>"
    "<netfxlite_url>http://cdn.test/net.exe</netfxlite_url><languages>English,Deutsch</languages>"
    "<Url_Jump>http://jump.test/</Url_Jump><name>ignored</name>";

// One runtime answer with three bind items: only the complete one becomes a bind item, yet all
// three are reported in visited, each with its fate.
TEST(ReadServerXml, FindsRuntimeAndTheBindItemsAfterIt) {
  const std::string kept = "<ProductID>11</ProductID><Url_Down>http://cdn.test/11.exe</Url_Down><md5>M1</md5>"
                           "<sha256>B32</sha256><sha256_64>B64</sha256_64>";
  // Has no download address, so it is dropped as incomplete.
  const std::string no_address = "<ProductID>12</ProductID>";
  // Its product number "x9" does not parse, so it is dropped as a bad number.
  const std::string bad_number = "<ProductID>x9</ProductID><Url_Down>http://cdn.test/x.exe</Url_Down>";
  ServerXml r = ReadServerXml(
      W(RuntimeXml(kRuntime + "<sha256>S32</sha256><sha256_64>S64</sha256_64>", {kept, no_address, bad_number})));
  // The SHA-256 pair written after the runtime body still lands in the runtime configuration.
  EXPECT_EQ(r.config.sha256 + r.config.sha256_64, L"S32S64");
  ASSERT_EQ(r.shape, ServerXml::Shape::kRuntime);
  EXPECT_EQ(r.config.version, L"5.1.0.2");
  EXPECT_EQ(r.config.download_url, L"http://cdn.test/pkg/a.exe");
  EXPECT_EQ(r.config.history_md5_32, L"BBB");
  EXPECT_EQ(r.config.languages, L"English,Deutsch");
  EXPECT_EQ(r.config.Url_Jump, L"http://jump.test/");
  EXPECT_EQ(r.config.name, L"ignored");
  // kRuntime gives no 64-bit address, so the field keeps its empty default.
  EXPECT_EQ(r.config.download_url_x64, L"");
  ASSERT_EQ(r.bind_items.size(), 1u);
  EXPECT_EQ(r.bind_items[0].ProductID, L"11");
  EXPECT_EQ(r.bind_items[0].md5, L"M1");
  EXPECT_EQ(r.bind_items[0].sha256 + r.bind_items[0].sha256_64, L"B32B64");
  // The item gives no ForceInstall, so the default is filled in.
  EXPECT_EQ(r.bind_items[0].ForceInstall, L"true");  // its default
  // Index 0 is the kept item; the fates of the other two say why each was left out.
  ASSERT_EQ(r.visited.size(), 3u);
  EXPECT_EQ(r.visited[1].fate, VisitedDependent::Fate::kIncomplete);
  EXPECT_EQ(r.visited[2].fate, VisitedDependent::Fate::kBadNumber);

  // Malformed or oddly ordered answers, each with the shape it must be read as and how many bind
  // items survive: a bind element before the runtime element is not taken, while one in an answer
  // with no runtime element is.
  struct Case {
    const char* name;
    std::string text;
    ServerXml::Shape shape;
    size_t binds;
  } cases[] = {
      {"bind before runtime is not found",
       qiv::testing::PlatformTestServer::BindBeforeRuntime(RuntimeXml(kRuntime, {kept})), ServerXml::Shape::kRuntime, 0},
      {"bind without runtime is", "<qvrp><downloader><bind><item>" + kept + "</item></bind></downloader></qvrp>",
       ServerXml::Shape::kNoRuntime, 1},
      {"truncated", RuntimeXml(kRuntime, {kept}).substr(0, 200), ServerXml::Shape::kNotXml, 0},
      {"empty", "", ServerXml::Shape::kNotXml, 0},
      {"not XML", "Service Unavailable", ServerXml::Shape::kNotXml, 0},
      {"another root", "<html><downloader><runtime/></downloader></html>", ServerXml::Shape::kNoRuntime, 0},
      {"no downloader", "<qvrp><runtime><version>1</version></runtime></qvrp>", ServerXml::Shape::kNoRuntime, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerXml x = ReadServerXml(W(c.text));
    EXPECT_EQ(x.shape, c.shape);
    EXPECT_EQ(x.bind_items.size(), c.binds);
    // Whenever no runtime element is found, nothing of the configuration is filled; the version
    // stands for all fields.
    if (c.shape != ServerXml::Shape::kRuntime) {
      EXPECT_EQ(x.config.version, L"");
    }
  }
}

// With both AppID and Channel set, the address is a static file "xml/<AppID>_<Channel>.xml" in the
// folder of the package address, cut after its last slash; with either one empty, it is the
// platform's REST query on ServerHost carrying the signature, the product number and the qiv
// version.
TEST(ServerXmlUrl, StaticFileBesideThePackageOrTheServersQuery) {
  ProductConfig p;
  p.ServerHost = L"http://platform.test/";
  p.ProductID = L"4711";
  p.Downurl.Url = L"http://cdn.test/pkg/v2/Nodewise_setup.exe";
  p.AppID = L"7";
  p.Channel = L"abc";
  EXPECT_EQ(ServerXmlUrl(p, L"{sign}", L"3.0.3"), L"http://cdn.test/pkg/v2/xml/7_abc.xml");
  p.Downurl.Url = L"no-slash";
  // "no-slash" has no folder part, so only "/xml/7_abc.xml" remains.
  EXPECT_EQ(ServerXmlUrl(p, L"{sign}", L"3.0.3"), L"/xml/7_abc.xml");
  p.AppID.clear();  // whatever the channel
  EXPECT_EQ(ServerXmlUrl(p, L"{sign}", L"3.0.3"),
            L"http://platform.test/rest/v2/downloader/runtime/?client_sign={sign}&product_id=4711&qiv=3.0.3");
  p.AppID = L"7";
  p.Channel.clear();
  EXPECT_EQ(ServerXmlUrl(p, L"s", L"1.2.3"),
            L"http://platform.test/rest/v2/downloader/runtime/?client_sign=s&product_id=4711&qiv=1.2.3");
}

// WithTimeParameter adds "_t" with "&" when the address already has a query and with "?"
// otherwise, even on an empty address; JoinServerDigests leaves empty digests out of its comma
// list.
TEST(ServerXmlPieces, TimeParameterDigestsAndBindMerging) {
  EXPECT_EQ(WithTimeParameter(L"http://b.test/x?a=1", 1700000000), L"http://b.test/x?a=1&_t=1700000000");
  EXPECT_EQ(WithTimeParameter(L"http://b.test/x", 5), L"http://b.test/x?_t=5");
  EXPECT_EQ(WithTimeParameter(L"", 5), L"?_t=5");

  EXPECT_EQ(JoinServerDigests(L"A", L"", L"", L"D"), L"A,D");
  EXPECT_EQ(JoinServerDigests(L"A", L"B", L"C", L"D"), L"A,B,C,D");
  EXPECT_EQ(JoinServerDigests(L"", L"", L"", L""), L"");

  auto item = [](const wchar_t* id, const wchar_t* name) {
    DependentItem d;
    d.ProductID = id;
    d.ProductName = name;
    return d;
  };
  std::vector<DependentItem> deps = {item(L"1", L"one"), item(L"2", L"two"), item(L"3", L"three")};
  // The server's item 2 replaces the product's item 2, which leaves its place; the server items
  // follow in their own order, giving "one", "three", "server two", "nine".
  MergeBindItems(deps, {item(L"2", L"server two"), item(L"9", L"nine")});
  std::vector<std::wstring> names;
  for (const DependentItem& d : deps) names.push_back(d.ProductName);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one", L"three", L"server two", L"nine"}));
}

// A product with dependents 501 and 502; the track id is fetched over HTTPS from a product-web
// server of its own, which the process trusts through the test CA named in SSL_CERT_FILE.
class LoadServerXmlTest : public qiv::test::SetupMachine {
 protected:
  void SetUp() override {
    SetupMachine::SetUp();
    spec_.server_host = platform_.Root();
    spec_.main_url = "http://127.0.0.2:9/pkg/Nodewise_setup.exe";
    spec_.dependents = {qiv::test::Dep(501, "Lumen", "lumen.bin", "http://127.0.0.2:9/pkg/lumen.exe", "false"),
                        qiv::test::Dep(502, "Tidy", "tidy.bin", "http://127.0.0.2:9/pkg/tidy.exe")};
    // The track id comes from a product-web server of its own.
    ASSERT_TRUE(ca_.ok());
    setenv("SSL_CERT_FILE", ca_.path().c_str(), 1);
    ASSERT_TRUE(web_.Start("127.0.0.1"));
    web_.SetTrackIdAnswer("{\"code\":0,\"data\":\"trk-77\"}");
    spec_.extra = "<ProdWebServer>127.0.0.1:" + std::to_string(web_.port()) + "</ProdWebServer>";
    mgr_.server_limits.attempts = 1;
  }
  // Stops the product-web server and drops SSL_CERT_FILE before the base class takes the machine
  // down.
  void TearDown() override {
    web_.Stop();
    unsetenv("SSL_CERT_FILE");
    SetupMachine::TearDown();
  }
  qiv::testing::TrustedTestCa ca_;
  qiv::testing::AnalyticsTestServer web_;
  qiv::test::ProductSpec spec_;
  QivMgr mgr_;
};

// The answer replaces dependent 502, adds 503 with a 64-bit address only, and names 504 without
// any address: 504 is logged but reaches neither the dependents nor the bind records.
TEST_F(LoadServerXmlTest, AppliesTheAnswerToTheProductAndTheRecord) {
  const std::string bind_tidy = "<ProductID>502</ProductID><ProductName>Tidy 2</ProductName>"
                                "<Url_Down>http://127.0.0.2:9/pkg/tidy2.exe</Url_Down><md5>T1</md5>"
                                "<history_md5_32>T0</history_md5_32><ForceInstall>TRUE</ForceInstall>";
  const std::string bind_new = "<ProductID>503</ProductID><Url_Downx64>http://127.0.0.2:9/pkg/n64.exe</Url_Downx64>"
                               "<md5_64>N6</md5_64>";
  platform_.SetRuntimeXml(RuntimeXml(kRuntime, {bind_tidy, bind_new, "<ProductID>504</ProductID>"}));
  ASSERT_TRUE(Load(mgr_, spec_));
  LogCapture::Get().Take();
  ASSERT_TRUE(LoadServerXml(mgr_));

  EXPECT_EQ(mgr_.server.version, L"5.1.0.2");
  std::wstring banner = mgr_.server.banner_url;
  // The banner address had "?x=1", so the time parameter follows with "&".
  EXPECT_EQ(banner.rfind(L"http://banner.test/b?x=1&_t=", 0), 0u) << platform::WideToUtf8String(banner);
  // Tidy replaced and moved to the end, 503 joined after it.
  ASSERT_EQ(mgr_.product.Dependent.size(), 3u);
  EXPECT_EQ(mgr_.product.Dependent[0].ProductID, L"501");
  EXPECT_EQ(mgr_.product.Dependent[1].ProductName, L"Tidy 2");
  EXPECT_EQ(mgr_.product.Dependent[2].ProductID, L"503");

  TrackState& track = TrackState::Get();
  // The three digests of kRuntime, joined with commas.
  EXPECT_EQ(track.Field(L"serverxmlmd5"), L"AAA,BBB,DDD");
  EXPECT_EQ(track.Field(L"xmlprodcutver"), L"5.1.0.2");
  EXPECT_EQ(track.track_id.Get(), L"trk-77");
  std::map<int32_t, BindRecord> binds = track.BindRecords();
  EXPECT_EQ(binds[502].force, 0);  // "TRUE" is not "true"
  EXPECT_EQ(binds[502].server_xml_md5, L"T1,T0");
  // 503 gives no ForceInstall, so the default "true" applies and it counts as forced.
  EXPECT_EQ(binds[503].force, 1);
  // Only the 64-bit digest was given for 503, whereas 502 has both of its digests joined.
  EXPECT_EQ(binds[503].server_xml_md5, L"N6");
  EXPECT_EQ(binds.count(504), 0u);

  std::string log = LogCapture::Get().Take();
  // The spec sets no app_id or channel, so the REST form of the address is requested.
  EXPECT_NE(log.find(" - LoadServerXml, url=[" + platform_.Root() + "rest/v2/downloader/runtime/?client_sign={"),
            std::string::npos) << log;
  EXPECT_NE(log.find(" - LoadServerXml downloader.runtime.\r\n"), std::string::npos);
  for (const char* pid : {"502", "503", "504"}) {
    EXPECT_NE(log.find(std::string(" - LoadServerXml bind.item pid=[") + pid + "].\r\n"), std::string::npos) << pid;
  }
  EXPECT_NE(log.find(" - get tid: https://127.0.0.1:"), std::string::npos);
}

// With app_id and channel set and the package on the platform server, the answer is read as a
// static file beside the package.
TEST_F(LoadServerXmlTest, TheStaticFileFormReadsBesideThePackage) {
  spec_.app_id = "7";
  spec_.channel = "abc";
  spec_.main_url = platform_.Root() + "pkg/Nodewise_setup.exe";
  platform_.SetRuntimeXml(RuntimeXml("<version>9</version>"));
  ASSERT_TRUE(Load(mgr_, spec_));
  ASSERT_TRUE(LoadServerXml(mgr_));
  EXPECT_EQ(mgr_.server.version, L"9");
  std::vector<PlatformRequest> requests = platform_.Requests();
  // Exactly one request: the REST address is not asked as well.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pkg/xml/7_abc.xml");
}

// A server that fails in any way leaves the server configuration empty and
// the product's values in charge; nothing of a damaged answer is used.
TEST_F(LoadServerXmlTest, AnUnusableAnswerLeavesTheProductInCharge) {
  // A complete answer whose bind item would add a third dependent; each fault below decides how
  // much of it gets through, and in the bind-first case the runtime is used but the misplaced item
  // is not.
  const std::string bind = "<ProductID>509</ProductID><Url_Down>http://127.0.0.2:9/pkg/x.exe</Url_Down>";
  platform_.SetRuntimeXml(RuntimeXml(kRuntime, {bind}));
  ASSERT_TRUE(Load(mgr_, spec_));
  struct Case {
    const char* name;
    PlatformFault fault;
    bool runtime;      // what LoadServerXml answers
    bool bind_joined;  // the bind item reached the dependents
  } cases[] = {
      {"500", PlatformFault::kStatus500, false, false},
      {"hang", PlatformFault::kHang, false, false},
      {"empty", PlatformFault::kEmpty, false, false},
      {"truncated", PlatformFault::kTruncated, false, false},
      {"bind before runtime", PlatformFault::kBindFirst, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.SetFault(c.fault);
    // Drops anything an earlier case appended, so every case starts from the product's two
    // dependents.
    mgr_.product.Dependent.resize(2);
    EXPECT_EQ(LoadServerXml(mgr_), c.runtime);
    EXPECT_EQ(mgr_.server.download_url, c.runtime ? L"http://cdn.test/pkg/a.exe" : L"");
    EXPECT_EQ(mgr_.product.Dependent.size(), c.bind_joined ? 3u : 2u);
    // The digest field stays empty when no runtime was accepted.
    EXPECT_EQ(TrackState::Get().Field(L"serverxmlmd5"), c.runtime ? L"AAA,BBB,DDD" : L"");
    // The banner's time parameter only with an answer: without one the banner stays empty.
    EXPECT_EQ(mgr_.server.banner_url.rfind(L"http://banner.test/b?x=1&_t=", 0) == 0, c.runtime)
        << platform::WideToUtf8String(mgr_.server.banner_url);
    if (!c.runtime) EXPECT_EQ(mgr_.server.banner_url, L"");
  }
  // Not there at all.
  platform_.Stop();
  EXPECT_FALSE(LoadServerXml(mgr_));
  EXPECT_EQ(mgr_.server.version, L"");
  EXPECT_EQ(mgr_.server.banner_url, L"");
  EXPECT_NE(LogCapture::Get().Take().find(" - LoadServerXml, the answer is not well-formed XML ("), std::string::npos);
}

}  // namespace
