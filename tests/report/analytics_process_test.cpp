// Analytics across processes, with qiv-analytics-run standing in for the
// program (the program itself starts analytics only from its main window,
// which does not exist yet): events queued while no analytics server answers
// are written to the staging file at exit and delivered by the next run,
// each exactly once; a crash sends the "exit" event, or stages it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/net/net.h"
#include "report/event_queue.h"
#include "testing/analytics/analytics_server.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;
namespace net = platform::net;
using qiv::test::ReadAll;
using qiv::test::RunProgram;
using qiv::test::RunResult;
using qiv::test::ScratchDir;
using qiv::testing::AnalyticsTestServer;

namespace {

// A loopback port that refuses connections: bound, never listening, and
// kept so that no other test takes it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = net::CreateTcpSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = net::TextToIp("127.0.0.1");
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port_ = net::LocalPort(fd_);
  }
  ~RefusingPort() { net::CloseSocket(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class AnalyticsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    fs::create_directory(dir_ / "tmp");
    // A copy of the program: a crash leaves its dump beside it.
    fs::copy_file(QIV_ANALYTICS_RUN, dir_ / "qiv-analytics-run");
    ASSERT_NE(refusing_.port(), 0);
    ASSERT_TRUE(server_.Start());
  }

  RunResult Run(uint16_t primary, uint16_t fallback, const std::string& tag, int events, bool crash = false,
                const std::string& product = "Reelix Studio") {
    std::vector<std::string> args = {(dir_ / "qiv-analytics-run").string(), "--name", product,
                                     "--primary", std::to_string(primary), "--fallback", std::to_string(fallback),
                                     "--tag", tag, "--events", std::to_string(events)};
    if (crash) args.push_back("--crash");
    return RunProgram(args, {"TMPDIR=" + (dir_ / "tmp").string(), "SSL_CERT_FILE=" + ca_.path()});
  }
  std::string Staging() const { return (dir_ / "tmp" / "qiv_events").string(); }
  // Every log of the runs so far (each run's log is rotated at its exit).
  std::string Log() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
      if (entry.path().filename().string().rfind("qvQIV.log", 0) == 0) all += ReadAll(entry.path());
    }
    return all;
  }

  // How often each (event, value) arrived at the server.
  static std::map<std::string, int> Count(const std::vector<std::string>& records) {
    std::map<std::string, int> n;
    for (const std::string& r : records) {
      auto j = nlohmann::json::parse(r);
      auto props = j.at("properties");
      std::string value = props.contains("page_status") ? props.at("page_status").get<std::string>()
                                                         : props.at("download_version").get<std::string>();
      ++n[j.at("event").get<std::string>() + " " + value];
    }
    return n;
  }
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  ScratchDir dir_{"qiv-analytics-process"};
  qiv::testing::TrustedTestCa ca_;
  RefusingPort refusing_;
  AnalyticsTestServer server_;
};

TEST_F(AnalyticsProcessTest, EventsOfARunWithoutServerArriveOnceWithTheNextRun) {
  // First run: no server answers. Every send fails and is logged; the
  // records (start-up + 35) are written to the staging file at exit.
  RunResult first = Run(refusing_.port(), refusing_.port(), "first", 35);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(Occurrences(Log(), "analytics init result=[1]."), 1u);
  EXPECT_EQ(Occurrences(Log(), "analytics flush failed! name=[downloader_home_page_status], key=[page_status]"), 35u);
  std::vector<std::string> staged = event_analytics::ReadStagingFile(Staging(), 1000);
  ASSERT_EQ(staged.size(), 36u);

  // Second run: the primary refuses, the fallback takes everything. The
  // staged records go first, 30 per send, then the new ones.
  RunResult second = Run(refusing_.port(), server_.port(), "second", 3);
  ASSERT_EQ(second.code, 0) << second.err;
  std::vector<std::string> got = server_.AcceptedRecords();
  std::map<std::string, int> counts = Count(got);
  EXPECT_EQ(counts["downloader_startup 4.2.7"], 2);  // once per run, the stamped version
  for (int i = 1; i <= 35; ++i) EXPECT_EQ(counts["downloader_home_page_status first-" + std::to_string(i)], 1) << i;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(counts["downloader_home_page_status second-" + std::to_string(i)], 1) << i;
  EXPECT_EQ(got.size(), 36u + 4u);
  // The first run's texts arrive unchanged and in their order.
  EXPECT_TRUE(std::equal(staged.begin(), staged.end(), got.begin()));
  EXPECT_EQ(ReadAll(Staging()), "");  // nothing left for a third run

  // A third run sends only its own.
  ASSERT_EQ(Run(server_.port(), server_.port(), "third", 1).code, 0);
  EXPECT_EQ(server_.AcceptedRecords().size(), got.size() + 2);
}

TEST_F(AnalyticsProcessTest, ACrashSendsTheExitEventOrStagesIt) {
  RunResult reached = Run(server_.port(), server_.port(), "crash", 1, true);
  EXPECT_EQ(reached.code, 128 + SIGSEGV) << reached.err;
  std::map<std::string, int> counts = Count(server_.AcceptedRecords());
  EXPECT_EQ(counts["downloader_home_page_status crash-1"], 1);
  EXPECT_EQ(counts["downloader_home_page_status exit"], 1);
  EXPECT_TRUE(fs::exists(dir_ / "qiv-analytics-run.dmp"));

  // No server: the exit event waits in the staging file with the others.
  fs::remove(Staging());
  RunResult unreached = Run(refusing_.port(), refusing_.port(), "lost", 1, true);
  EXPECT_EQ(unreached.code, 128 + SIGSEGV) << unreached.err;
  std::map<std::string, int> staged = Count(event_analytics::ReadStagingFile(Staging(), 1000));
  EXPECT_EQ(staged, (std::map<std::string, int>{{"downloader_startup 4.2.7", 1},
                                                {"downloader_home_page_status lost-1", 1},
                                                {"downloader_home_page_status exit", 1}}));
}

TEST_F(AnalyticsProcessTest, OtherProductsLeaveNoTrace) {
  RunResult r = Run(server_.port(), server_.port(), "other", 2, false, "Nodewise");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Log().find("analytics init result"), std::string::npos);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(fs::exists(Staging()));
}

}  // namespace
