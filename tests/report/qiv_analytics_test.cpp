// The program's analytics layer: who starts analytics, the events and their
// log lines, the crash step, the track-id request, and where the servers
// are. Against the test analytics server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "report/event_analytics.h"
#include "report/event_queue.h"
#include "report/qiv_analytics.h"
#include "platform/paths/paths.h"
#include "testing/analytics/analytics_server.h"
#include "tests/download/test_support.h"

using qiv::test::LogCapture;
using qiv::testing::AnalyticsTestServer;
using qiv::testing::ServerFault;

namespace {

// Views the string's bytes as unsigned bytes without copying, so the span is valid only while the
// string lives. At each call here, the string lasts through the full expression that uses the
// span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

class QivAnalyticsTest : public ::testing::Test {
 protected:
  // Runs once for the suite; the CA object lives until TearDownTestSuite deletes it, and ok() must
  // hold before any test runs.
  static void SetUpTestSuite() {
    LogCapture start;  // sets the temporary folder and starts the log
    ca_ = new qiv::testing::TrustedTestCa();
    ASSERT_TRUE(ca_->ok());
  }
  static void TearDownTestSuite() { delete ca_; }
  // Analytics is reset and the staging file removed before each test, so nothing queued or staged
  // by an earlier test is sent again; both loopback servers are then started.
  void SetUp() override {
    ResetAnalyticsForTesting();
    std::filesystem::remove(Staging());
    ASSERT_TRUE(primary_.Start());
    ASSERT_TRUE(fallback_.Start());
  }
  // Reset again so no analytics state outlives this test.
  void TearDown() override { ResetAnalyticsForTesting(); }

  // The file name is joined to TempFolder's result by plain concatenation.
  static std::string Staging() { return platform::TempFolder() + "qiv_events"; }

  // Both upload endpoints point at the loopback test servers. The identity callback counts its
  // calls, so tests can tell whether starting analytics asked for an identity.
  AnalyticsContext Context(const std::wstring& name, bool fork = false) {
    AnalyticsContext c;
    c.product_name = name;
    c.product_id = L"1201";
    c.fork = fork;
    // Captures this, so the context must not be used after the fixture is gone.
    c.distinct_id = [this] {
      ++identity_asked_;
      return std::wstring(L"{6a0e2a4c-0000-4000-8000-00000000abcdG}");
    };
    c.endpoints.primary_host = "127.0.0.1";
    c.endpoints.primary_port = primary_.port();
    c.endpoints.fallback_host = "127.0.0.1";
    c.endpoints.fallback_port = fallback_.port();
    return c;
  }
  // (event, property key, value) of every accepted record.
  std::vector<std::tuple<std::string, std::string, std::string>> Events() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const std::string& r : primary_.AcceptedRecords()) {
      auto j = nlohmann::json::parse(r);
      std::string key, value;
      for (auto& [k, v] : j.at("properties").items()) {
        // Keeps the one property that is not pid, pver or $-prefixed. If there are several, the
        // last one wins, and its value must be a JSON string or get throws.
        if (k != "pid" && k != "pver" && k[0] != '$') key = k, value = v.get<std::string>();
      }
      out.emplace_back(j.at("event").get<std::string>(), key, value);
    }
    return out;
  }

  static qiv::testing::TrustedTestCa* ca_;
  int identity_asked_ = 0;
  AnalyticsTestServer primary_;
  AnalyticsTestServer fallback_;
};
qiv::testing::TrustedTestCa* QivAnalyticsTest::ca_ = nullptr;

TEST_F(QivAnalyticsTest, OnlyReelixProductsOutsideForkModeStartAnalytics) {
  struct Case {
    std::wstring name;
    bool fork;
    bool starts;
  } cases[] = {
      {L"Nodewise", false, false},   {L"Reelix Studio", true, false}, {L"REELIX", false, false},
      {L"Reelix Studio", false, true}, {L"my reelixer", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) + (c.fork ? " fork" : ""));
    // Each case starts from a reset state, with no staging file and a zero identity count.
    ResetAnalyticsForTesting();
    std::filesystem::remove(Staging());
    identity_asked_ = 0;
    size_t before = primary_.Uploads().size();
    LogCapture log;
    EXPECT_EQ(InitAnalytics(Context(c.name, c.fork)), c.starts);
    EXPECT_EQ(AnalyticsRunning(), c.starts);
    // The init result line appears only when analytics starts; otherwise no such line is logged at
    // all.
    EXPECT_EQ(log.Count("[INFO]", "analytics init result=[1]."), c.starts ? 1 : 0);
    EXPECT_EQ(log.Text().find("analytics init result") != std::string::npos, c.starts);
    EXPECT_EQ(identity_asked_, c.starts ? 1 : 0);
    // A successful start uploads the startup event at once.
    EXPECT_EQ(primary_.Uploads().size(), before + (c.starts ? 1 : 0));
    // Nothing else is sent while analytics is off.
    EXPECT_TRUE(SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageBeginDownload));
    // The send reports success even while analytics is off, but it adds an upload only when
    // analytics is running.
    EXPECT_EQ(primary_.Uploads().size(), before + (c.starts ? 2 : 0));
    if (!c.starts) {
      // While analytics is off, no staging file is created.
      EXPECT_FALSE(std::filesystem::exists(Staging()));
    }
  }
}

TEST_F(QivAnalyticsTest, StartupEventCarriesVersionAndCommonPropertiesOnce) {
  LogCapture log;
  AnalyticsContext c = Context(L"Reelix Player");
  c.server_version = L"5.1";
  ASSERT_TRUE(InitAnalytics(c));
  ASSERT_TRUE(InitAnalytics(c));  // the second click does nothing
  EXPECT_EQ(log.Count("[INFO]", "analytics init result=[1]."), 1);
  auto records = primary_.AcceptedRecords();
  ASSERT_EQ(records.size(), 1u);
  auto j = nlohmann::json::parse(records[0]);
  EXPECT_EQ(j.at("event"), "downloader_startup");
  EXPECT_EQ(j.at("distinct_id"), "{6a0e2a4c-0000-4000-8000-00000000abcdG}");
  auto props = j.at("properties");
  EXPECT_EQ(props.at("download_version"), "3.0.3");  // no version resource in this program
  // pid comes from the product id L"1201" and is sent as a JSON integer, not a string.
  EXPECT_EQ(props.at("pid"), 1201);
  EXPECT_TRUE(props.at("pid").is_number_integer());
  EXPECT_EQ(props.at("pver"), "5.1");
  // The upload target carries the project as a query parameter.
  EXPECT_EQ(primary_.Uploads()[0].target, "/sa?project=UA_Reelix_Win");
  // The staging file is emptied by the first send's check.
  EXPECT_TRUE(std::filesystem::exists(Staging()));
  EXPECT_EQ(std::filesystem::file_size(Staging()), 0u);
}

TEST_F(QivAnalyticsTest, AnInvalidIdentityLeavesAnalyticsOff) {
  LogCapture log;
  AnalyticsContext c = Context(L"Reelix");
  c.distinct_id = [] { return std::wstring(); };
  // An empty identity fails the start and logs result 0.
  EXPECT_FALSE(InitAnalytics(c));
  EXPECT_TRUE(log.Has("[INFO]", "analytics init result=[0]."));
  // Sends still return true, and the crash step sends nothing, as the empty request list shows.
  EXPECT_TRUE(SendAnalyticsEvent(kEventTipsPopup, kKeyWindowName, kTipsFailed));
  SendAnalyticsCrashExitEvent();
  EXPECT_TRUE(primary_.Requests().empty());
  // Started once: a later call with a good identity does not start it again.
  EXPECT_FALSE(InitAnalytics(Context(L"Reelix")));
}

TEST_F(QivAnalyticsTest, AFailedSendIsLoggedAndDeliveredWithTheNextOne) {
  ASSERT_TRUE(InitAnalytics(Context(L"Reelix")));
  // One server answers 500 and the other resets the connection, so both routes fail and the send
  // returns false.
  primary_.SetFault(ServerFault::kStatus500);
  fallback_.SetFault(ServerFault::kReset);
  LogCapture log;
  EXPECT_FALSE(SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageFinishDownload));
  EXPECT_TRUE(log.Has("[ERROR]", "analytics flush failed! name=[downloader_home_page_status], key=[page_status], "
                                 "value=[finish_download]."));
  primary_.SetFault(ServerFault::kNone);
  // Once the primary recovers, this send delivers the queued failed event first, then the new one,
  // both after the startup event.
  EXPECT_TRUE(SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageBeginInstall));
  using E = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(Events(), (std::vector<E>{{"downloader_startup", "download_version", "3.0.3"},
                                      {"downloader_home_page_status", "page_status", "finish_download"},
                                      {"downloader_home_page_status", "page_status", "begin_install"}}));
  // A refused event with nothing queued is a success and logs nothing.
  LogCapture quiet;
  // The name starts with a digit, so the event is refused; with an empty queue this still returns
  // true.
  EXPECT_TRUE(SendAnalyticsEvent(L"9lives", kKeyPageStatus, L"x"));
  EXPECT_EQ(quiet.Text(), "");
}

TEST_F(QivAnalyticsTest, TheCrashStepSendsExitAndStagesWhatIsLeft) {
  ASSERT_TRUE(InitAnalytics(Context(L"Reelix")));
  // With both servers refusing, the exit event cannot be sent and is staged instead. The startup
  // event already went out, so exactly one record is staged.
  primary_.SetFault(ServerFault::kStatus500);
  fallback_.SetFault(ServerFault::kStatus500);
  SendAnalyticsCrashExitEvent();
  auto staged = event_analytics::ReadStagingFile(Staging(), 100);
  ASSERT_EQ(staged.size(), 1u);
  auto j = nlohmann::json::parse(staged[0]);
  EXPECT_EQ(j.at("event"), "downloader_home_page_status");
  EXPECT_EQ(j.at("properties").at("page_status"), "exit");
  // The process is about to end: nothing more is queued.
  EXPECT_FALSE(event_analytics::TrackEvent("later", event_analytics::PropertiesNode()));
}

// ---- track id ------------------------------------------------------------------

TEST(TrackId, ParsedFromTheAnswer) {
  struct Case {
    const char* answer;
    const char* id;
  } cases[] = {
      {"{\"code\":0,\"data\":\"abc\"}", "abc"},
      {"{\"data\":\"abc\",\"code\":0}", "abc"},
      {"{\"code\":1,\"data\":\"abc\"}", ""},
      {"{\"code\":0,\"data\":\"\"}", ""},
      {"{\"code\":0,\"data\":\"cut", ""},
      {"{\"code\":0,\"data\":123}", ""},
      {"{\"code\":0, \"data\": \"abc\"}", ""},
      {"<html>502 Bad Gateway</html>", ""},
      {"", ""},
  };
  // Only the compact form is accepted: code must be 0 and data a non-empty string, with the keys
  // in either order. Spaces after the colons, a numeric data value, a cut answer or non-JSON text
  // all give an empty id.
  for (const Case& c : cases) EXPECT_EQ(ParseTrackId(c.answer), c.id) << c.answer;
}

TEST_F(QivAnalyticsTest, TrackIdComesFromTheProductWebServer) {
  // The primary test server also acts as the product web server here.
  AnalyticsEndpoints endpoints;
  endpoints.product_web_host = "127.0.0.1";
  endpoints.product_web_port = primary_.port();
  // The query carries the product id as pid, and os is always Windows.
  std::string url = "https://127.0.0.1:" + std::to_string(primary_.port()) + "/api/v1/prodweb/trk?pid=1201&os=Windows";
  EXPECT_EQ(TrackIdUrl(endpoints, L"1201"), url);

  primary_.SetTrackIdAnswer("{\"code\":0,\"data\":\"abc\"}");
  LogCapture log;
  EXPECT_EQ(FetchTrackId(L"1201", endpoints), L"abc");
  // Both the request URL and the raw answer are logged at INFO.
  EXPECT_TRUE(log.Has("[INFO]", "get tid: " + url));
  EXPECT_TRUE(log.Has("[INFO]", "response tid: {\"code\":0,\"data\":\"abc\"}"));
  auto requests = primary_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/prodweb/trk?pid=1201&os=Windows");

  primary_.SetTrackIdAnswer("{\"code\":1,\"data\":\"abc\"}");
  // A nonzero code, an HTTP 500 and a garbage answer each give an empty id.
  EXPECT_EQ(FetchTrackId(L"1201", endpoints), L"");
  primary_.SetFault(ServerFault::kStatus500);
  EXPECT_EQ(FetchTrackId(L"1201", endpoints), L"");
  primary_.SetFault(ServerFault::kGarbage);
  EXPECT_EQ(FetchTrackId(L"1201", endpoints), L"");
}

// ---- where the servers are -----------------------------------------------------

TEST(AnalyticsEndpoints, BuiltInOrFromTheProductXml) {
  // Without product XML the built-in hosts are used, and both upload URLs carry the same project
  // parameter.
  AnalyticsEndpoints defaults;
  EXPECT_EQ(AnalyticsServerUrls(defaults),
            (std::vector<std::string>{"https://sa.reelix.invalid:8106/sa?project=UA_Reelix_Win",
                                      "https://sa-backup.reelix.invalid:8106/sa?project=UA_Reelix_Win"}));
  EXPECT_EQ(TrackIdUrl(defaults, L"77"), "https://prodweb.reelix.invalid/api/v1/prodweb/trk?pid=77&os=Windows");

  struct Case {
    std::string children;
    std::string primary, fallback, web;
  } cases[] = {
      {"", "sa.reelix.invalid:8106", "sa-backup.reelix.invalid:8106", "prodweb.reelix.invalid:443"},
      {"<AnalyticsServer>127.0.0.2:4443</AnalyticsServer>"
       "<AnalyticsServerFallback> 127.0.0.3 </AnalyticsServerFallback>"
       "<ProdWebServer>localhost:9443</ProdWebServer>",
       "127.0.0.2:4443", "127.0.0.3:8106", "localhost:9443"},
      // Unusable values are ignored one by one.
      {"<AnalyticsServer>a.test:0</AnalyticsServer><AnalyticsServerFallback>b.test:65536</AnalyticsServerFallback>"
       "<ProdWebServer>bad host!</ProdWebServer>",
       "sa.reelix.invalid:8106", "sa-backup.reelix.invalid:8106", "prodweb.reelix.invalid:443"},
      {"<AnalyticsServer>:80</AnalyticsServer><ProdWebServer>c.test:x</ProdWebServer>", "sa.reelix.invalid:8106",
       "sa-backup.reelix.invalid:8106", "prodweb.reelix.invalid:443"},
  };
  // Each child element overrides one endpoint, and surrounding whitespace is trimmed. A fallback
  // given without a port takes port 8106, and the product web default port is 443. Port 0, port
  // 65536, a non-numeric port, an empty host, or a host with '!' or a space each leave only that
  // endpoint at its default.
  for (const Case& c : cases) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product><ProductName>Reelix</ProductName>" +
                      c.children + "</Product>";
    AnalyticsEndpoints e = AnalyticsEndpointsFromProductXml(Bytes(xml));
    EXPECT_EQ(e.primary_host + ":" + std::to_string(e.primary_port), c.primary) << c.children;
    EXPECT_EQ(e.fallback_host + ":" + std::to_string(e.fallback_port), c.fallback) << c.children;
    EXPECT_EQ(e.product_web_host + ":" + std::to_string(e.product_web_port), c.web) << c.children;
  }
  // Text that is not XML leaves the primary host at its built-in value, even though it contains an
  // AnalyticsServer element.
  AnalyticsEndpoints junk = AnalyticsEndpointsFromProductXml(Bytes("not xml <AnalyticsServer>x:1</AnalyticsServer>"));
  EXPECT_EQ(junk.primary_host, "sa.reelix.invalid");
}

}  // namespace
