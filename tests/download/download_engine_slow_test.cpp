// Long runs of the download engine: a 1 GiB file, a trickling server, and
// qiv-fetch stopped with Ctrl-C and killed with SIGKILL over and over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "tests/common/test_files.h"
#include "tests/common/test_run.h"
#include "testing/tls/test_tls.h"
#include "tests/download/engine_fixture.h"

using namespace qiv::test;

namespace {

std::string FetchTool() { return QIV_FETCH_BINARY; }

// Body bytes the CDN sent for the workers' range requests. The examination
// at the start of every run is an open-ended GET that is closed after its
// headers; what the server pushed into the socket before the close is
// counted apart (`probe`).
int64_t GetBytes(qiv::testing::CdnServer& cdn, int64_t* probe = nullptr) {
  int64_t n = 0, p = 0;
  for (const auto& q : cdn.Requests()) {
    if (q.method != "GET") continue;
    (q.range == "bytes=0-" ? p : n) += q.body_bytes;
  }
  if (probe) *probe = p;
  return n;
}

// The bytes qiv-fetch's last plain progress line reports ("progress P% D/S
// bytes ..."), -1 before the first one.
int64_t ReportedBytes(const RunningProgram& fetch) {
  std::string out = fetch.Out();
  size_t at = out.rfind("progress ");
  if (at == std::string::npos) return -1;
  size_t blank = out.find(' ', at + 9);
  if (blank == std::string::npos) return -1;
  return std::atoll(out.c_str() + blank + 1);
}

// Waits until qiv-fetch has reported at least `bytes`.
bool WaitReported(const RunningProgram& fetch, int64_t bytes) {
  return WaitUntil([&] { return ReportedBytes(fetch) >= bytes; }, std::chrono::seconds(120));
}

// Runs qiv-fetch on `url` and kills it (SIGKILL) once it has reported `at` bytes.
void KillWhenReported(const std::string& url, const std::string& dir, int64_t at) {
  RunningProgram fetch({FetchTool(), url, "--dir", dir});
  ASSERT_TRUE(fetch.started());
  ASSERT_TRUE(WaitReported(fetch, at));
  fetch.Signal(SIGKILL);
  ASSERT_EQ(128 + SIGKILL, fetch.Wait());
}

TEST_F(Engine, OneGibFile) {
  Begin();
  const int64_t size = 1LL << 30;
  ASSERT_TRUE(cdn.AddFile("/pkg/gib.bin", size, 77));
  ASSERT_EQ(7, Add(Url("/pkg/gib.bin"), nullptr));
  ASSERT_EQ(0, rec.WaitResult(600000));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/gib.bin", dir + "gib.bin"));
  EXPECT_GT(rec.progress_count(), 0);
  ::unlink((dir + "gib.bin").c_str());
  ::unlink((cdn.root() + "/pkg/gib.bin").c_str());
}

TEST_F(Engine, TricklingConnectionsAreCutAndReconnected) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/slow.bin", 2 << 20, 78));
  qiv::testing::CdnRule trickle;
  trickle.trickle = true;
  ASSERT_TRUE(cdn.SetRule("*", "*", trickle));
  size_t from = ProgramLogText().size();
  ASSERT_EQ(7, Add(Url("/pkg/slow.bin"), nullptr));
  ASSERT_TRUE(WaitUntil([&] { return ProgramLogText().find("download band=[", from) != std::string::npos; },
                        std::chrono::seconds(60)))
      << "no connection was cut for its speed";
  ASSERT_TRUE(cdn.Clear());  // the server recovers
  ASSERT_EQ(0, rec.WaitResult(120000));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/slow.bin", dir + "slow.bin"));
  std::string log = ProgramLogText().substr(from);
  EXPECT_GE(CountLine(log, "download, retry=[1]"), 1);  // the cut worker came back
}

TEST_F(Engine, QivFetchCtrlCKeepsTheRecordAndResumes) {
  Begin();
  const int64_t size = 16 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/ctrlc.bin", size, 79));
  qiv::testing::CdnRule slow;
  slow.rate = 500000;
  ASSERT_TRUE(cdn.SetRule("*", "*", slow));
  std::string url = "http://127.0.0.3:" + std::to_string(cdn.port()) + "/pkg/ctrlc.bin";
  {
    // Stopped once a sixth of the file has been reported.
    RunningProgram fetch({FetchTool(), url, "--dir", dir});
    ASSERT_TRUE(fetch.started());
    ASSERT_TRUE(WaitReported(fetch, size / 6)) << fetch.Out();
    fetch.Signal(SIGINT);
    EXPECT_EQ(13, fetch.Wait());
  }
  std::string partial = dir + "ctrlc.bin.~P2S";
  ASSERT_EQ(size + 24 * 6 + 4, FileSizeOf(partial));
  int64_t first = GetBytes(cdn);
  ASSERT_TRUE(cdn.Clear());
  // Still limited: when a range is split, what an unlimited server pushed
  // past the new end would measure only the socket buffers.
  ASSERT_TRUE(cdn.SetRule("*", "*", slow));
  EXPECT_EQ(0, RunProgram({FetchTool(), url, "--dir", dir}).code);
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/ctrlc.bin", dir + "ctrlc.bin"));
  int64_t second = GetBytes(cdn);
  EXPECT_LT(second, size - first / 2);  // what arrived before Ctrl-C was not fetched again
  EXPECT_LE(first + second, size + (4 << 20));
}

TEST_F(Engine, QivFetchKilledTenTimesLosesAtMostSeconds) {
  Begin();
  const int64_t size = 24 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/kill.bin", size, 80));
  qiv::testing::CdnRule slow;
  slow.rate = 250000;  // 1.5 MB/s over six connections: about 16 s in all
  ASSERT_TRUE(cdn.SetRule("*", "*", slow));
  std::string url = "http://127.0.0.4:" + std::to_string(cdn.port()) + "/pkg/kill.bin";
  // Each run is killed after it has reported between 100 KB and 1.5 MB more
  // than the run before it left behind.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int64_t> more(100000, 1500000);
  const int kills = 10;
  int64_t reached = 0;
  for (int i = 0; i < kills; ++i) {
    RunningProgram fetch({FetchTool(), url, "--dir", dir});
    ASSERT_TRUE(fetch.started());
    ASSERT_TRUE(WaitReported(fetch, std::min(reached + more(random), size - (1 << 20)))) << "run " << i;
    reached = ReportedBytes(fetch);
    fetch.Signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, fetch.Wait()) << "run " << i << " ended before it was killed";
  }
  EXPECT_EQ(0, RunProgram({FetchTool(), url, "--dir", dir}).code);
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/kill.bin", dir + "kill.bin"));
  int64_t probe = 0;
  int64_t served = GetBytes(cdn, &probe);
  // Lost per kill at most: what the six workers held unwritten (a full
  // 400 KiB buffer each), and what arrived after the last record. (Since
  // buffers and records are written every 100 ms the loss is far lower;
  // ThreeKillsCostAtMostFivePercent holds the engine to that.)
  int64_t bound = size + size / 10 + kills * 6 * 409600LL;
  RecordProperty("served_bytes", std::to_string(served));
  std::printf("served %lld range bytes (+%lld to the examinations) for a %lld-byte file over %d kills (bound %lld)\n",
              static_cast<long long>(served), static_cast<long long>(probe), static_cast<long long>(size), kills,
              static_cast<long long>(bound));
  EXPECT_LE(served, bound);
}

TEST_F(Engine, ThreeKillsCostAtMostFivePercent) {
  Begin();
  const int64_t size = 48 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/kill3.bin", size, 81));
  ASSERT_TRUE(cdn.SetRule("*", "*", [] {
    qiv::testing::CdnRule slow;
    slow.rate = 500000;  // 3 MB/s over six connections
    return slow;
  }()));
  std::string url = "http://127.0.0.2:" + std::to_string(cdn.port()) + "/pkg/kill3.bin";
  for (int64_t at : {size / 5, size / 2, size * 4 / 5}) KillWhenReported(url, dir, at);
  EXPECT_EQ(0, RunProgram({FetchTool(), url, "--dir", dir}).code);
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/kill3.bin", dir + "kill3.bin"));
  int64_t probe = 0;
  int64_t served = GetBytes(cdn, &probe) + probe;
  std::printf("served %lld bytes for a %lld-byte file over 3 kills (%.3f x)\n", static_cast<long long>(served),
              static_cast<long long>(size), static_cast<double>(served) / static_cast<double>(size));
  EXPECT_LE(served, size + size / 20);
}

// qiv-fetch over HTTPS: stopped with Ctrl-C, killed twice, then run to the
// end, fetching each byte about once; and refusing a certificate its trust
// store does not know, at once and with the cause in its log.
TEST_F(Engine, QivFetchOverHttpsResumesAfterCtrlCAndKills) {
  qiv::testing::TrustedTestCa trust;  // the children inherit SSL_CERT_FILE
  ASSERT_TRUE(trust.ok());
  const qiv::testing::TestTls& tls = qiv::testing::TestTls::Get();
  Begin(tls.server_cert_pem, tls.server_key_pem);
  const int64_t size = 8 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/tls.bin", size, 82));
  // 1.5 MB/s over six connections: slow enough that a loaded machine keeps
  // up with the decryption, so the server's count is what was fetched.
  ASSERT_TRUE(cdn.SetRule("*", "*", RateRule(250000)));
  std::string url = cdn.HttpsUrl("127.0.0.3", "/pkg/tls.bin");
  const std::string partial = dir + "tls.bin.~P2S";
  // After each stop: the record left behind, checked against the source,
  // and the number of requests the server had seen up to then.
  std::vector<ResumeRecord> left;
  std::vector<size_t> requests_before;
  auto stopped = [&] {
    left.push_back(ReadResumeRecord(partial));
    EXPECT_EQ(6, left.back().count);
    EXPECT_TRUE(RecordMatchesSource(partial, cdn.root() + "/pkg/tls.bin", left.back()));
    requests_before.push_back(cdn.Requests().size());
  };
  {
    RunningProgram fetch({FetchTool(), url, "--dir", dir});
    ASSERT_TRUE(fetch.started());
    ASSERT_TRUE(WaitReported(fetch, size / 6)) << fetch.Out();
    fetch.Signal(SIGINT);
    EXPECT_EQ(13, fetch.Wait());
  }
  ASSERT_EQ(size + 24 * 6 + 4, FileSizeOf(partial));
  stopped();
  for (int64_t at : {size / 2, size * 3 / 4}) {
    KillWhenReported(url, dir, at);
    stopped();
  }
  EXPECT_EQ(0, RunProgram({FetchTool(), url, "--dir", dir}).code);
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/tls.bin", dir + "tls.bin"));
  // Each run went on where the last left off: no range a run asked for
  // overlaps what the record before it called downloaded (fetching anew
  // after a stop would ask for range 0 from its start), and a record keeps
  // what the one before it had, but for the bytes between two open ranges
  // it may give back when every entry holds one (a thief's first bytes,
  // well under an eighth of this file). The bytes the server sent are no
  // measure of this: they include what sat unread in the socket buffers at
  // each stop, which grows with how busy the machine is.
  const std::vector<qiv::testing::CdnRequest> requests = cdn.Requests();
  std::string shown;  // the records and the requests, for a failure's message
  for (size_t run = 0; run < left.size(); ++run) {
    shown += "record " + std::to_string(run) + ":";
    for (const auto& s : left[run].segments) {
      shown += " " + std::to_string(s.start) + "+" + std::to_string(s.downloaded) + "/" + std::to_string(s.length);
    }
    shown += "\n";
  }
  for (const auto& r : requests) shown += r.method + " " + r.range + " " + std::to_string(r.body_bytes) + "\n";
  SCOPED_TRACE(shown);
  size_t checked = 0;
  int64_t given_back = 0;
  for (size_t run = 0; run < left.size(); ++run) {
    if (run > 0) {
      const int64_t lost = RecordedBytesLost(left[run - 1], left[run]);
      EXPECT_LE(lost, size / 8) << "stop " << run;
      given_back += lost;
    }
    const size_t end = run + 1 < left.size() ? requests_before[run + 1] : requests.size();
    for (size_t i = requests_before[run]; i < end; ++i) {
      const auto& r = requests[i];
      if (r.method != "GET" || r.range == "-" || r.range == "bytes=0-") continue;  // the examination
      const int64_t first = std::atoll(r.range.c_str() + 6);
      const size_t dash = r.range.find('-');
      const int64_t last = dash + 1 < r.range.size() ? std::atoll(r.range.c_str() + dash + 1) : size - 1;
      for (const auto& s : left[run].segments) {
        EXPECT_TRUE(last < s.start || first >= s.start + s.downloaded)
            << "after stop " << run << " asked again for " << r.range << ", recorded " << s.start << "+"
            << s.downloaded;
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 3u);  // the resumed runs asked for ranges at all
  std::printf("served %lld range bytes over TLS for a %lld-byte file, Ctrl-C and 2 kills; records gave back %lld\n",
              static_cast<long long>(GetBytes(cdn)), static_cast<long long>(size), static_cast<long long>(given_back));
  for (const auto& r : cdn.Requests()) EXPECT_NE("plain", r.transport) << r.method << " " << r.path;

  // Without the test CA the server is refused: code 5, no retries, the cause logged.
  ScratchDir temp("qiv-fetch-tmp");
  RunResult refused = RunProgram({FetchTool(), url, "--dir", dir, "--name", "refused.bin"},
                                 {"SSL_CERT_FILE", "TMPDIR=" + temp.path().string()});
  EXPECT_EQ(5, refused.code);
  std::string log;  // the log is renamed with its date when the program ends
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    if (entry.path().filename().string().rfind("qvFetch.log", 0) == 0) log += ReadAll(entry.path());
  }
  EXPECT_EQ(1, CountLine(log, "tls, handshake with [127.0.0.3] failed: certificate refused (unable to get local "
                              "issuer certificate)."))
      << log.substr(0, 3000);
  EXPECT_EQ(1, CountLine(log, "download stops without retry: the server's certificate was refused."));
  EXPECT_NE(std::string::npos, refused.err.find("qiv-fetch: cause: the certificate of 127.0.0.3:" +
                                                std::to_string(cdn.port()) +
                                                " was refused: unable to get local issuer certificate\n"))
      << refused.err;
  EXPECT_FALSE(Exists(dir + "refused.bin"));
}

}  // namespace
