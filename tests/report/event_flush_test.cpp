// The event SDK against test analytics servers on loopback (HTTPS, test CA):
// batches, server order, failures and what they keep, the staging file at
// start and shutdown, and queuing while a batch is on the wire.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "report/event_analytics.h"
#include "report/event_queue.h"
#include "report/event_upload.h"
#include "testing/analytics/analytics_server.h"
#include "tests/common/output_capture.h"
#include "tests/common/test_files.h"

namespace ea = event_analytics;
using qiv::test::ReadAll;
using qiv::test::ScratchDir;
using qiv::test::OutputCapture;
using qiv::test::WaitUntil;
using qiv::test::WriteAll;
using qiv::testing::AnalyticsTestServer;
using qiv::testing::ServerFault;

namespace {

// Each test starts from a reset SDK, its own staging path and two fresh HTTPS servers on loopback.
// The scratch folder and test CA are shared by the whole suite. Tests that need other servers,
// such as a rogue or silent one, start their own.
class FlushTest : public ::testing::Test {
 protected:
  // The suite-wide objects are created once and reached through static pointers, so they live
  // until TearDownTestSuite deletes them. If the CA is not ok, the ASSERT returns from here and
  // gtest reports the failure.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir("qiv-flush");
    ca_ = new qiv::testing::TrustedTestCa();
    ASSERT_TRUE(ca_->ok());
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }
  // The SDK keeps one client and one queue per process, so the reset must come before anything
  // else. The counter gives every test a staging file no earlier test touched: staging-1, then
  // staging-2, and so on.
  void SetUp() override {
    ea::ResetForTesting();
    staging_ = (*dir_ / ("staging-" + std::to_string(++counter_))).string();
    ASSERT_TRUE(primary_.Start());
    ASSERT_TRUE(fallback_.Start());
  }
  // A second reset, so that a queued record or a client from this test cannot reach the next one.
  void TearDown() override { ea::ResetForTesting(); }

  static std::string Url(const AnalyticsTestServer& s) {
    return "https://127.0.0.1:" + std::to_string(s.port()) + "/sa?project=UA_Reelix_Win";
  }
  // With no list given, the primary is listed first and the fallback second.
  // TheFirstServerThatAnswers200Wins shows this order is the order of trial. A failed ASSERT here
  // ends only Init, not the calling test.
  void Init(std::vector<std::string> servers = {}) {
    if (servers.empty()) servers = {Url(primary_), Url(fallback_)};
    ASSERT_TRUE(ea::AnalyticsInit("ID", staging_, servers));
  }
  // Each event carries an int "n", so Numbers can tell records apart. The result is TrackEvent's:
  // false with no client or after a shutdown.
  static bool Track(int n, const std::string& name = "e") {
    ea::PropertiesNode p;
    p.PutInt("n", n);
    return ea::TrackEvent(name, p);
  }
  // The "n" property of each record.
  static std::vector<int> Numbers(const std::vector<std::string>& records) {
    // If a record is not JSON or has no "n", parse or at throws, and gtest reports that as a
    // failure of the test.
    std::vector<int> out;
    for (const std::string& r : records) out.push_back(nlohmann::json::parse(r).at("properties").at("n").get<int>());
    return out;
  }
  // Both ends are included: Range(31, 45) holds 15 numbers.
  static std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i <= to; ++i) r.push_back(i);
    return r;
  }
  // A record written by hand in the shape the SDK queues, with a fixed "time" of 1. The staging
  // tests put these into the file.
  static std::string Record(int n) {
    return "{\"distinct_id\":\"ID\",\"event\":\"e\",\"lib\":{},\"properties\":{\"n\":" + std::to_string(n) +
           "},\"time\":1,\"type\":\"track\"}";
  }

  static ScratchDir* dir_;
  static qiv::testing::TrustedTestCa* ca_;
  // It is incremented in SetUp and never reset, so staging names stay unique across the whole
  // suite.
  static int counter_;
  std::string staging_;
  AnalyticsTestServer primary_;
  AnalyticsTestServer fallback_;
};
ScratchDir* FlushTest::dir_ = nullptr;
qiv::testing::TrustedTestCa* FlushTest::ca_ = nullptr;
int FlushTest::counter_ = 0;

// 45 events at 30 per batch: the first flush sends 1..30 and leaves 31..45, and the second sends
// the 15 left. The third finds the queue empty and returns true without a request, which is why
// exactly two uploads are expected. 0x1F 0x8B are the gzip magic bytes.
TEST_F(FlushTest, BatchesOfThirtyGoOutOldestFirst) {
  Init();
  for (int i = 1; i <= 45; ++i) ASSERT_TRUE(Track(i));
  std::vector<std::string> queued = ea::QueuedRecordsForTesting();

  EXPECT_TRUE(ea::FlushEvents());
  EXPECT_EQ(Numbers(ea::QueuedRecordsForTesting()), Range(31, 45));
  EXPECT_TRUE(ea::FlushEvents());
  EXPECT_TRUE(ea::QueuedRecordsForTesting().empty());
  EXPECT_TRUE(ea::FlushEvents());  // nothing left: no request

  auto uploads = primary_.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_TRUE(fallback_.Requests().empty());
  const auto& first = uploads[0];
  ASSERT_TRUE(first.decoded) << first.decode_error;
  EXPECT_EQ(first.target, "/sa?project=UA_Reelix_Win");
  EXPECT_EQ(first.Header("User-Agent"), "EventAnalytics CPP SDK 0.8");
  EXPECT_EQ(first.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(first.Header("Cookie"), "");
  EXPECT_EQ(first.Header("Content-Length"), std::to_string(first.body.size()));
  EXPECT_EQ(static_cast<unsigned char>(first.gzip[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(first.gzip[1]), 0x8B);
  // The server got the queued texts byte for byte, each one valid JSON.
  std::vector<std::string> all = primary_.AcceptedRecords();
  EXPECT_EQ(all, queued);
  EXPECT_EQ(Numbers(all), Range(1, 45));
  EXPECT_EQ(uploads[1].records.size(), 15u);
  for (const std::string& r : all) {
    auto j = nlohmann::json::parse(r);
    EXPECT_EQ(j.at("type"), "track");
    EXPECT_EQ(j.at("distinct_id"), "ID");
    EXPECT_EQ(j.at("properties").at("$is_login_id"), true);
  }
}

// Each fault is set for one request only, so the primary fails once, the fallback takes the
// record, and the flush still reports success. The empty stderr shows that a failure the fallback
// covered is not reported. The silence case lasts about as long as the SDK's time limit.
TEST_F(FlushTest, TheFirstServerThatAnswers200Wins) {
  struct Case {
    ServerFault fault;
    const char* what;
  } cases[] = {{ServerFault::kStatus500, "500"},
               {ServerFault::kReset, "reset"},
               {ServerFault::kGarbage, "garbage"},
               {ServerFault::kSilence, "silence (the 3-second limit)"}};
  Init();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    primary_.SetFault(c.fault, 1);
    size_t before_primary = primary_.Requests().size();
    size_t before_fallback = fallback_.AcceptedRecords().size();
    ASSERT_TRUE(Track(++n));
    OutputCapture err;
    EXPECT_TRUE(ea::FlushEvents());
    EXPECT_EQ(err.Take(), "");
    EXPECT_EQ(primary_.Requests().size(), before_primary + 1);
    EXPECT_EQ(Numbers(fallback_.AcceptedRecords()).back(), n);
    EXPECT_EQ(fallback_.AcceptedRecords().size(), before_fallback + 1);
    EXPECT_TRUE(ea::QueuedRecordsForTesting().empty());
  }
}

// With both servers answering 500, the message carries the body of the last answer, "server busy".
// The queue stays at 1..40, unchanged, after each failed flush. Once the primary is healed, two
// flushes are needed: 30 records, then 10.
TEST_F(FlushTest, WhenEveryServerFailsTheBatchStaysQueued) {
  Init();
  for (int i = 1; i <= 40; ++i) Track(i);
  primary_.SetFault(ServerFault::kStatus500);
  fallback_.SetFault(ServerFault::kStatus500);
  {
    OutputCapture err;
    EXPECT_FALSE(ea::FlushEvents());
    EXPECT_EQ(err.Take(), "EventAnalytics SDK send failed: server busy");
  }
  EXPECT_EQ(Numbers(ea::QueuedRecordsForTesting()), Range(1, 40));
  // A transport failure reports libcurl's text.
  fallback_.SetFault(ServerFault::kReset);
  {
    OutputCapture err;
    EXPECT_FALSE(ea::FlushEvents());
    std::string message = err.Take();
    EXPECT_EQ(message.rfind("EventAnalytics SDK send failed: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("EventAnalytics SDK send failed: ").size()) << message;
  }
  EXPECT_EQ(Numbers(ea::QueuedRecordsForTesting()), Range(1, 40));
  // Once a server takes them, each record arrives once.
  primary_.SetFault(ServerFault::kNone);
  EXPECT_TRUE(ea::FlushEvents());
  EXPECT_TRUE(ea::FlushEvents());
  EXPECT_EQ(Numbers(primary_.AcceptedRecords()), Range(1, 40));
}

// The rogue is listed first. Its certificate does not chain to the test CA, so the TLS handshake
// fails before any HTTP request, and the SDK moves on to the primary.
TEST_F(FlushTest, AnUntrustedServerIsNotSentTheRecords) {
  AnalyticsTestServer rogue;
  ASSERT_TRUE(rogue.Start("127.0.0.1", 0, qiv::testing::MakeUntrustedTls()));
  Init({Url(rogue), Url(primary_)});
  Track(1);
  EXPECT_TRUE(ea::FlushEvents());
  EXPECT_TRUE(rogue.Requests().empty());  // the handshake failed: no request came through
  EXPECT_EQ(primary_.AcceptedRecords().size(), 1u);
}

// The batch is on the wire (the server keeps silent) while other records
// arrive; when it fails, only what fits within 100 goes back.
TEST_F(FlushTest, AFailedBatchGoesBackOnlyWithinTheCapacity) {
  // Worked numbers: 100 are queued, and the batch of 30 (1..30) leaves 70. If 10 arrive, 80 are
  // queued and room is 20, so the batch's newest 20 (11..30) go back in front: 11..110. If 30
  // arrive, the queue holds 100 again, 31..130, and 1..30 are lost.
  struct Case {
    int arriving;
    std::vector<int> expected;
  } cases[] = {
      {10, [] {  // 70 + 10 = 80 queued: the batch's 20 newest come back
         auto v = Range(11, 110);
         return v;
       }()},
      {30, Range(31, 130)},  // the queue is full again: nothing comes back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arriving);
    // Each case needs an empty queue and a new client bound to its own silent server.
    ea::ResetForTesting();
    AnalyticsTestServer silent;
    ASSERT_TRUE(silent.Start());
    silent.SetFault(ServerFault::kSilence);
    Init({Url(silent)});
    for (int i = 1; i <= 100; ++i) Track(i);
    // The flag starts true, so reading false afterwards proves FlushEvents itself returned false.
    std::atomic<bool> result{true};
    std::thread flush([&] { result = ea::FlushEvents(); });
    // Once the server has seen the request, the batch is off the queue, so the records tracked
    // next land behind the 70.
    ASSERT_TRUE(WaitUntil([&] { return silent.Requests().size() == 1; }));
    EXPECT_EQ(ea::QueuedRecordsForTesting().size(), 70u);
    for (int i = 101; i <= 100 + c.arriving; ++i) Track(i);
    OutputCapture err;
    // The capture keeps the failure message off the test's output. Stopping the server is what
    // makes the blocked flush return.
    silent.Stop();  // cuts the connection: the flush fails now
    flush.join();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(Numbers(ea::QueuedRecordsForTesting()), c.expected);
  }
}

// One record is on the wire while four threads queue 20 each. If TrackEvent waited for the flush's
// lock, the joins would hang. When the stop fails the batch, its one record goes back: 80 + 1 =
// 81.
TEST_F(FlushTest, TrackEventNeverWaitsForABatchOnTheWire) {
  primary_.SetFault(ServerFault::kSilence);
  Init({Url(primary_)});
  Track(0);
  std::thread flush([] { ea::FlushEvents(); });
  ASSERT_TRUE(WaitUntil([&] { return primary_.Requests().size() == 1; }));
  // Four threads queue while the flush holds its lock and waits for the server.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 1; i <= 20; ++i) Track(t * 100 + i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ea::QueuedRecordsForTesting().size(), 80u);  // all in, the flush still waiting
  EXPECT_EQ(primary_.Requests().size(), 1u);
  OutputCapture err;
  primary_.Stop();
  flush.join();
  EXPECT_EQ(ea::QueuedRecordsForTesting().size(), 81u);
}

// 600 records race a flusher that loops without pause. The queue holds at most 100, so some may be
// dropped, but a dropped batch must not come back twice.
TEST_F(FlushTest, ManyThreadsQueueWhileFlushesRun) {
  Init({Url(primary_)});
  constexpr int kThreads = 4, kEach = 150;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done.load()) ea::FlushEvents();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) Track(t * 1000 + i);
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  flusher.join();
  while (!ea::QueuedRecordsForTesting().empty()) ASSERT_TRUE(ea::FlushEvents());
  // Overflow may drop records, but none arrives twice and each thread's
  // records keep their order.
  std::vector<int> got = Numbers(primary_.AcceptedRecords());
  // Thread t's records are t*1000 + i. So n / 1000 picks the thread and n % 1000 its index.
  // Starting at -1 lets index 0 pass the order check.
  std::vector<int> last(kThreads, -1);
  std::set<int> seen;
  for (int n : got) {
    EXPECT_TRUE(seen.insert(n).second) << n;
    EXPECT_GT(n % 1000, last[n / 1000]);
    last[n / 1000] = n % 1000;
  }
  EXPECT_LE(got.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_GE(got.size(), 100u);
}

// ---- staging file --------------------------------------------------------------

TEST_F(FlushTest, TheStagingFileIsTakenBackOnceInFrontOfTheQueue) {
  // The file holds an empty line, a line that is not JSON, a CRLF ending and a cut last line. Only
  // 1, 2 and 3 are taken, and Track(4) makes 4. The file is emptied once read. Record 99, written
  // afterwards, is never loaded, because the file is read once per process.
  ASSERT_TRUE(WriteAll(staging_, Record(1) + "\n\nnot json\n" + Record(2) + "\r\n" + Record(3) + "\n{\"cut"));
  Init();
  Track(4);
  EXPECT_EQ(ea::PendingEvents(), 4u);
  EXPECT_EQ(ReadAll(staging_), "");  // emptied once read
  ASSERT_TRUE(WriteAll(staging_, Record(99) + "\n"));
  EXPECT_TRUE(ea::FlushEvents());
  EXPECT_EQ(Numbers(primary_.AcceptedRecords()), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ea::PendingEvents(), 0u);  // read only once per process
}

// Staged records go in front but fill only the room left. With 70 queued in a queue of 100, the
// newest 30 of the 50 (21..50) are kept.
TEST_F(FlushTest, StagedRecordsFillOnlyTheRoomLeft) {
  std::string file;
  for (int i = 1; i <= 50; ++i) file += Record(i) + "\n";
  ASSERT_TRUE(WriteAll(staging_, file));
  Init();
  for (int i = 101; i <= 170; ++i) Track(i);  // 70 queued: room for 30
  EXPECT_EQ(ea::PendingEvents(), 100u);
  std::vector<int> expected = Range(21, 50);
  for (int i = 101; i <= 170; ++i) expected.push_back(i);
  EXPECT_EQ(Numbers(ea::QueuedRecordsForTesting()), expected);
}

// Shutdown writes the file, which was never read, in front of the queue, so the order is 1, 2, 3,
// 4. After it, Track fails and FlushEvents has nothing to send. Neither a second shutdown nor
// either server sees anything.
TEST_F(FlushTest, ShutdownWritesTheQueueAndClosesIt) {
  ASSERT_TRUE(WriteAll(staging_, Record(1) + "\n" + Record(2) + "\n"));  // never loaded before shutdown
  Init();
  Track(3);
  Track(4);
  ea::ShutdownAnalytics();
  EXPECT_EQ(Numbers(ea::ReadStagingFile(staging_, 100)), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(Track(5));
  EXPECT_TRUE(ea::FlushEvents());  // nothing to send after shutdown
  ea::ShutdownAnalytics();         // a second shutdown changes nothing
  EXPECT_EQ(Numbers(ea::ReadStagingFile(staging_, 100)), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(primary_.Requests().empty());
}

// ftruncate extends the file to 100 << 20 = 104,857,600 zero bytes. The tail is written after
// them, so the one oversized line is skipped and record 7 alone is loaded. The file is then
// emptied to zero bytes.
TEST_F(FlushTest, BadStagingFilesCostNothingButThemselves) {
  // A 100 MB file of NUL bytes without a line break, then one record: only
  // the record comes back.
  {
    FILE* f = std::fopen(staging_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 100 << 20), 0);
    std::fseek(f, 0, SEEK_END);
    std::string tail = "\n" + Record(7) + "\n";
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
  }
  Init();
  EXPECT_EQ(ea::PendingEvents(), 1u);
  EXPECT_EQ(std::filesystem::file_size(staging_), 0u);

  // A folder where the file should be: nothing read, the queue keeps its
  // records, the shutdown cannot write them and says nothing.
  ea::ResetForTesting();
  std::filesystem::remove(staging_);
  std::filesystem::create_directory(staging_);
  Init();
  Track(8);
  EXPECT_EQ(ea::PendingEvents(), 1u);
  OutputCapture err;
  ea::ShutdownAnalytics();
  EXPECT_EQ(err.Take(), "");
  EXPECT_TRUE(std::filesystem::is_directory(staging_));
}

// ---- the client ----------------------------------------------------------------

TEST_F(FlushTest, TheClientExistsAfterTheFirstValidInit) {
  // Before any valid Init there is no client: events are refused and nothing is pending.
  EXPECT_FALSE(Track(1));  // no client yet
  EXPECT_EQ(ea::PendingEvents(), 0u);
  OutputCapture err;
  // A 256-character ID is one past the limit and is refused with a message, so no client exists.
  // 255 characters is accepted.
  EXPECT_FALSE(ea::AnalyticsInit(std::string(256, 'i'), staging_, {Url(primary_)}));
  EXPECT_EQ(err.Take(), "The Distinct ID is too long, max length is 255.\n");
  EXPECT_FALSE(ea::HasClient());
  EXPECT_TRUE(ea::AnalyticsInit(std::string(255, 'i'), staging_, {Url(primary_)}));
  // A second call keeps the first client and its settings.
  EXPECT_TRUE(ea::AnalyticsInit("other", staging_ + "-other", {Url(fallback_)}));
  ea::PropertiesNode common;
  common.PutInt("pid", 1201);
  common.PutString("$lib", "replaced");
  ea::SetCommonProperties(common);
  ea::SetCookie("session=1");
  // Everything lands on the first client: its ID, its server and the later cookie and common
  // properties. The common "$lib" replaces the one in "properties", but the separate "lib" object
  // keeps "cpp".
  Track(1);
  EXPECT_TRUE(ea::FlushEvents());
  auto uploads = primary_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Header("Cookie"), "session=1");
  auto j = nlohmann::json::parse(uploads[0].records.at(0));
  EXPECT_EQ(j.at("distinct_id"), std::string(255, 'i'));
  EXPECT_EQ(j.at("properties").at("pid"), 1201);
  EXPECT_EQ(j.at("properties").at("$lib"), "replaced");
  EXPECT_EQ(j.at("lib").at("$lib"), "cpp");  // the lib object is fixed
  EXPECT_TRUE(fallback_.Requests().empty());
}

// The value of 8193 characters, the 0xFF byte and the control character are each dropped, while
// the event is still queued. That leaves the three SDK properties and "ok". A non-numeric "$time"
// refuses the whole event instead.
TEST_F(FlushTest, ARefusedPropertyLeavesTheEventQueuedWithoutIt) {
  Init();
  OutputCapture err;
  ea::PropertiesNode p;
  p.PutString("note", std::string(8193, 'x'));
  p.PutString("bad", "\xFF");
  p.PutString("ctl", "\x01");
  p.PutString("ok", "fine");
  EXPECT_TRUE(ea::TrackEvent("e", p));
  auto queued = ea::QueuedRecordsForTesting();
  ASSERT_EQ(queued.size(), 1u);
  auto props = nlohmann::json::parse(queued[0]).at("properties");
  EXPECT_EQ(props.size(), 4u);  // $is_login_id, $lib, $lib_version, ok
  EXPECT_EQ(props.at("ok"), "fine");
  // A refused event is not queued.
  ea::PropertiesNode bad_time;
  bad_time.PutString("$time", "now");
  EXPECT_FALSE(ea::TrackEvent("e", bad_time));
  EXPECT_EQ(ea::QueuedRecordsForTesting().size(), 1u);
}

// ---- one POST ------------------------------------------------------------------

TEST_F(FlushTest, APostReportsStatusBodyAndHeadersOrTheTransportError) {
  // PostBatch is called directly, outside the queue. The status line comes first in headers,
  // paired with "present", and the real headers follow.
  ea::HttpAnswer ok = ea::PostBatch(Url(primary_), "data_list=&gzip=1", "");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  using Header = std::pair<std::string, std::string>;
  EXPECT_EQ(ok.headers.front(), (Header{"HTTP/1.1 200 OK", "present"}));
  EXPECT_NE(std::find(ok.headers.begin(), ok.headers.end(), Header{"Content-Type", "text/plain"}), ok.headers.end());
  EXPECT_NE(std::find(ok.headers.begin(), ok.headers.end(), Header{"Content-Length", "2"}), ok.headers.end());

  primary_.SetFault(ServerFault::kStatus500, 1);
  ea::HttpAnswer busy = ea::PostBatch(Url(primary_), "x", "");
  EXPECT_EQ(busy.status, 500);
  EXPECT_EQ(busy.body, "server busy");

  // With nothing listening, status is -1 and the body holds the transport error text. "onnect"
  // matches it whether it begins with a capital C or not.
  primary_.Stop();  // nothing listens there now
  ea::HttpAnswer refused = ea::PostBatch(Url(primary_), "x", "");
  EXPECT_EQ(refused.status, -1);
  EXPECT_NE(refused.body.find("onnect"), std::string::npos) << refused.body;
  // A 404 is an answer like any other.
  ea::HttpAnswer missing = ea::PostBatch("https://127.0.0.1:" + std::to_string(fallback_.port()) + "/other", "x", "");
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
