// The tracking record, byte for byte: one pass and the per-product passes,
// the state codes, the bound-product lists, the remarks, the lookups that
// create fields, and the post and saved copy (against the test platform
// server).
#include "report/track_send.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>

#include "download/simple_http.h"
#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "testing/platform/platform_server.h"
#include "tests/common/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNow = 1700000000;

std::string U(const std::wstring& w) { return platform::WideToUtf8String(w); }

TrackSendContext Context(const std::string& temp) {
  TrackSendContext c;
  c.program_version = L"3.0.3.0";
  c.exe_name = L"setup_1234(5).exe";
  c.winver = L"6.1.0";
  c.winbits = L"64";
  c.iever = L"-";
  c.timezone_minutes = 330;  // UTC+5:30 reports 5
  c.syslcid = 1033;
  c.screen_width = 1920;
  c.screen_height = 1080;
  c.temp_folder = temp;
  c.post = [](const std::wstring& url, const std::wstring& body) {
    CSimpleHttp http;
    return http.PostXml(url, body);
  };
  return c;
}

std::string Stamp(int64_t t) {
  std::tm tm = platform::LocalTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

class TrackSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrackState& t = TrackState::Get();
    t.ResetForTesting();
    t.enabled = 1;
    t.SetString(L"client_sign", L"{c1}");
    t.SetString(L"product_id", L"4711");
    t.SetString(L"channel", L"test");
    t.SetString(L"downstatus", L"2");
    t.SetString(L"downcode", L"7");
    t.SetString(L"installstatus", L"0");
    t.SetString(L"zremark", L"a<b&c>d");
    t.CountCdn(L"10.0.0.2");
    t.CountCdn(L"10.0.0.1");
    t.CountCdn(L"10.0.0.2");
    t.SetBindForce(11, true);
    t.SetBindForce(5, false);
    {
      std::lock_guard<std::mutex> lock(t.bind_lock());
      BindRecord& r = t.BindRecordLocked(5);
      r.down_fail_code = 3;
      r.down_start = 100;
      r.down_end = 110;
      r.server_xml_md5 = L"M5";
    }
    t.AddPair(L"filemd5_4711", L"ABC", true);
    t.AddPair(L"retry", L"1", false);
    t.AddEvent(L"{\"xyz\":\"K\",\"event\":\"E\",\"time\":\"T\",\"data\":\"D\"}");
    t.track_id.Set(L"tid-9");
  }
  qiv::test::ScratchDir scratch_{"qiv-track"};
};

TEST_F(TrackSendTest, OnePassRecordByteForByte) {
  std::vector<TrackRecord> records = BuildTrackRecords(TrackState::Get(), Context(scratch_.path().string()), kNow);
  ASSERT_EQ(records.size(), 1u);
  const std::string start = std::to_string(TrackState::Get().start_time);
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<qiv_tracker client_sign=\"{c1}\" product_id=\"4711\">\r\n"
      "<qivver>204</qivver>\r\n<qivversion>3.0.3.0</qivversion>\r\n<qivnamepid>12345</qivnamepid>\r\n"
      "<channel>test</channel>\r\n<client_sign>{c1}</client_sign>\r\n<downcode>7</downcode>\r\n"
      "<downstatus>2</downstatus>\r\n<installcode/>\r\n<installstatus>0</installstatus>\r\n"
      "<product_id>4711</product_id>\r\n<zremark>a&lt;b&amp;c&gt;d</zremark>\r\n"
      "<winver>6.1.0</winver>\r\n<winbits>64</winbits>\r\n<iever>-</iever>\r\n"
      "<qivstart>" + start + "</qivstart>\r\n<qivend>1700000000</qivend>\r\n"
      "<downstate>1007</downstate>\r\n<installstate>2005</installstate>\r\n"
      "<cdniplist>10.0.0.1,10.0.0.2</cdniplist>\r\n<bindtasks>5,0;11,1</bindtasks>\r\n"
      "<binddownfail>5,3;11,0</binddownfail>\r\n<bindinstallfail>5,0;11,0</bindinstallfail>\r\n"
      "<binddowntime>5:100,110;11:0,0</binddowntime>\r\n<bindinstalltime>5:0,0;11:0,0</bindinstalltime>\r\n"
      "<crash>0</crash>\r\n<crashcode>0</crashcode>\r\n<crashattr>0x00000000</crashattr>\r\n"
      "<crashoffset>0</crashoffset>\r\n<crashfilename>-</crashfilename>\r\n<crashsection>-</crashsection>\r\n"
      "<timezone>5</timezone>\r\n<syslcid>1033</syslcid>\r\n<srceensize>1920*1080</srceensize>\r\n"
      "<qivclose>1700000000</qivclose>\r\n"
      "<remark1>{\"filemd5_4711\":\"ABC\"},{\"retry\":1}</remark1>\r\n<remark2>{\"K\":\"E,T,D\"}</remark2>\r\n"
      "<remark3/>\r\n<qivtrackid>tid-9</qivtrackid>\r\n</qiv_tracker>\r\n";
  EXPECT_EQ(U(records[0].text), want);
  EXPECT_EQ(U(records[0].url), "https://platform.quorvane.invalid/rest/v2/downloader/track?client_sign={c1}");
  EXPECT_EQ(records[0].file, scratch_.path().string() + "/QIV_4711_T" + Stamp(kNow) + ".xml");

  // "resumedown" was looked up while the state code was made: from the
  // next record on it is an (empty) row; "2" there makes the download "done".
  std::vector<TrackRecord> next = BuildTrackRecords(TrackState::Get(), Context(scratch_.path().string()), kNow);
  EXPECT_NE(U(next[0].text).find("<product_id>4711</product_id>\r\n<resumedown/>\r\n<zremark>"), std::string::npos);
  TrackState::Get().SetString(L"resumedown", L"2");
  next = BuildTrackRecords(TrackState::Get(), Context(scratch_.path().string()), kNow);
  EXPECT_NE(U(next[0].text).find("<downstate>1000</downstate>"), std::string::npos);
}

TEST_F(TrackSendTest, PerProductPassesOneRecordPerBoundProductInOrder) {
  TrackState& t = TrackState::Get();
  t.per_product = 1;
  {
    std::lock_guard<std::mutex> lock(t.bind_lock());
    t.BindRecordLocked(5).install_fail_code = 5;
  }
  std::vector<TrackRecord> records = BuildTrackRecords(t, Context(scratch_.path().string()), kNow);
  ASSERT_EQ(records.size(), 2u);
  const std::string five = U(records[0].text), eleven = U(records[1].text);
  EXPECT_NE(five.find("<qiv_tracker client_sign=\"{c1}\" product_id=\"5\">"), std::string::npos);
  EXPECT_NE(five.find("<qivnamepid>5</qivnamepid>"), std::string::npos);
  EXPECT_NE(five.find("<product_id>5</product_id>\r\n<serverxmlmd5>M5</serverxmlmd5>\r\n<startupproduct>5</startupproduct>"),
            std::string::npos) << five;
  EXPECT_NE(five.find("<downstate>1003</downstate>\r\n<installstate>2002</installstate>"), std::string::npos);
  EXPECT_NE(five.find("<bindtasks/>\r\n<binddownfail>-</binddownfail>\r\n<bindinstallfail>-</bindinstallfail>\r\n"
                      "<binddowntime/>\r\n<bindinstalltime/>"),
            std::string::npos);
  EXPECT_NE(eleven.find("product_id=\"11\""), std::string::npos);
  EXPECT_NE(eleven.find("<serverxmlmd5/>"), std::string::npos);
  EXPECT_NE(eleven.find("<downstate>1000</downstate>\r\n<installstate>2000</installstate>"), std::string::npos);
  EXPECT_EQ(records[1].file, scratch_.path().string() + "/QIV_11_T" + Stamp(kNow) + ".xml");

  // Without a bound product there is nothing to send.
  t.ResetForTesting();
  t.enabled = 1;
  t.per_product = 1;
  t.SetString(L"client_sign", L"{c1}");
  EXPECT_TRUE(BuildTrackRecords(t, Context(""), kNow).empty());
}

TEST_F(TrackSendTest, NothingWithoutTheEnabledFlagOrAClientSign) {
  TrackState& t = TrackState::Get();
  t.enabled = 0;
  EXPECT_TRUE(BuildTrackRecords(t, Context(""), kNow).empty());
  t.enabled = 1;
  t.SetString(L"client_sign", L"");
  EXPECT_TRUE(BuildTrackRecords(t, Context(""), kNow).empty());
}

TEST(TrackSendPieces, StateCodes) {
  struct Down {
    int32_t status, code;
    bool crashed, resumed;
    const wchar_t* want;
  } downs[] = {{0, 0, false, false, L"1017"}, {1, 0, false, false, L"1015"}, {1, 0, true, false, L"1016"},
               {2, 7, false, false, L"1007"}, {2, 11, true, false, L"1011"}, {2, 7, false, true, L"1000"},
               {3, 0, false, false, L"1000"}, {4, 0, false, false, L"1099"}, {0, 0, false, true, L"1000"}};
  for (const Down& d : downs) {
    SCOPED_TRACE(U(d.want));
    EXPECT_EQ(DownloadStateCode(d.status, d.code, d.crashed, d.resumed), d.want);
  }
  struct Install {
    int32_t status, code;
    const wchar_t* want;
  } installs[] = {{3, 0, L"2000"}, {2, 5, L"2002"}, {2, 1, L"2001"}, {2, -1, L"2003"}, {1, 0, L"2004"},
                  {0, 0, L"2005"}, {9, 0, L"2005"}};
  for (const Install& i : installs) {
    SCOPED_TRACE(U(i.want));
    EXPECT_EQ(InstallStateCode(i.status, i.code), i.want);
  }
  EXPECT_EQ(NameDigits(L"setup_1234(5).exe"), L"12345");
  EXPECT_EQ(NameDigits(L"/opt/7z/qiv"), L"");
}

TEST(TrackSendPieces, RemarksStopPastTwoThousandCharacters) {
  std::vector<std::wstring> items(30, std::wstring(99, L'x'));  // 100 characters each with its ","
  std::wstring joined = JoinRemarks(items);
  EXPECT_EQ(joined.size(), 2099u);  // the 21st item takes it past 2,000 and is the last
  EXPECT_EQ(JoinRemarks({L"a", L"b"}), L"a,b");
  EXPECT_EQ(JoinRemarks({}), L"");
}

TEST_F(TrackSendTest, PostedToThePlatformServerAndSavedAlsoWhenThePostFails) {
  qiv::testing::PlatformTestServer server;
  ASSERT_TRUE(server.Start());
  TrackState::Get().SetBaseAddress(platform::Utf8ToWideString(server.Root()));
  TrackSend(Context(scratch_.path().string()));
  ASSERT_TRUE(server.WaitForTrackRecords(1));
  std::vector<qiv::testing::PlatformRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/rest/v2/downloader/track?client_sign={c1}");
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(scratch_.path())) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].filename().string().rfind("QIV_4711_T", 0), 0u);
  EXPECT_EQ(qiv::test::ReadAll(saved[0]), requests[0].body);

  server.Stop();
  fs::remove(saved[0]);
  TrackSend(Context(scratch_.path().string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 1);
}

}  // namespace
