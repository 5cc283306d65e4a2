// qiv-fetch on a terminal (a pseudo-terminal of a set size): one line
// redrawn in place that fits the width (80 columns when the terminal has no
// size), follows a resize, never repeats itself, and gives way to one
// summary line. The tests wait on the program's output, never on time; the
// CDN's rate limit only makes the transfer long enough to draw a few frames.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/tools/qiv-fetch/fetch_fixture.h"
#include "tests/tools/qiv-fetch/pty_program.h"

using namespace qiv::test;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// A frame of the transfer (percent and sizes), not of a phase.
bool IsTransferFrame(const std::string& frame) { return Has(frame, "%") && Has(frame, " / "); }

class QivFetchTerminal : public FetchRun {
 protected:
  void SetUp() override {
    Begin();
    // Six connections at 40 KB/s: a 400 KB file takes close to 2 s.
    qiv::testing::CdnRule slow;
    slow.rate = 40000;
    ASSERT_TRUE(cdn.SetRule("*", "*", slow));
  }
};

TEST_F(QivFetchTerminal, ProgressLineFitsTheWidth) {
  struct {
    int columns;    // 0: a terminal without a size
    size_t limit;   // the widest a frame may be
    bool bar;       // the transfer frames have room for a bar
  } cases[] = {{40, 39, false}, {80, 79, true}, {132, 131, true}, {0, 79, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    std::string name = "w" + std::to_string(n++) + ".bin";
    ASSERT_TRUE(cdn.AddFile("/pkg/" + name, 400000, static_cast<uint32_t>(n)));
    PtyProgram fetch(Command(Url("/pkg/" + name)), Env(), c.columns);
    ASSERT_TRUE(fetch.started());
    ASSERT_TRUE(fetch.ReadToEnd());
    EXPECT_EQ(0, fetch.Wait());
    EXPECT_TRUE(SameFile(cdn.root() + "/pkg/" + name, Dir() + "/" + name));

    std::vector<std::string> frames = TerminalFrames(fetch.output());
    ASSERT_GE(frames.size(), 2u) << fetch.output();
    EXPECT_EQ(0u, frames.back().rfind("saved " + Dir() + "/" + name + ": 390.6 KiB in ", 0)) << frames.back();
    frames.pop_back();  // the summary may be as long as it needs
    int transfers = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string& f = frames[i];
      EXPECT_LE(f.size(), c.limit) << f;
      if (i > 0) {
        EXPECT_NE(frames[i - 1], f) << "a frame drawn twice";
      }
      EXPECT_FALSE(Has(f, "100.0%") && Has(f, "conn")) << "a finished transfer shown as running: " << f;
      if (!IsTransferFrame(f)) continue;
      ++transfers;
      EXPECT_EQ(c.bar, Has(f, "[")) << f;
      EXPECT_TRUE(Has(f, " / 390.6 KiB")) << f;
    }
    EXPECT_GE(transfers, 1) << fetch.output();
    EXPECT_EQ(0u, frames.front().rfind("examining", 0)) << frames.front();
  }
}

// A phase that lasts (here the pause between attempts) is one frame, not a
// frame per redraw.
TEST_F(QivFetchTerminal, PauseBetweenAttemptsIsDrawnOnce) {
  ASSERT_TRUE(cdn.AddFile("/pkg/later.bin", 100000, 8));
  qiv::testing::CdnRule broken;
  broken.status = 503;
  ASSERT_TRUE(cdn.SetRule("*", "/pkg/later.bin", broken));
  PtyProgram fetch(Command(Url("/pkg/later.bin"), {"--retry-pause", "1500"}), Env(), 80);
  ASSERT_TRUE(fetch.started());
  ASSERT_TRUE(fetch.ReadUntil([](const std::string& out) { return Has(out, "retrying: attempt 2 of 10"); }))
      << fetch.output();
  ASSERT_TRUE(cdn.Clear());  // the server recovers: the second attempt succeeds
  ASSERT_TRUE(fetch.ReadToEnd());
  EXPECT_EQ(0, fetch.Wait());
  std::vector<std::string> frames = TerminalFrames(fetch.output());
  int retrying = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    retrying += frames[i] == "retrying: attempt 2 of 10" ? 1 : 0;
    if (i > 0) {
      EXPECT_NE(frames[i - 1], frames[i]) << "a frame drawn twice";
    }
  }
  EXPECT_EQ(1, retrying) << fetch.output();
  EXPECT_EQ(0u, frames.back().rfind("saved " + Dir() + "/later.bin: ", 0)) << frames.back();
}

TEST_F(QivFetchTerminal, FollowsAResizedTerminal) {
  ASSERT_TRUE(cdn.AddFile("/pkg/resize.bin", 6 << 20, 9));
  PtyProgram fetch(Command(Url("/pkg/resize.bin")), Env(), 120);
  ASSERT_TRUE(fetch.started());
  auto wide_transfer = [](const std::string& out) {
    for (const std::string& f : TerminalFrames(out)) {
      if (IsTransferFrame(f) && f.size() > 79) return true;
    }
    return false;
  };
  ASSERT_TRUE(fetch.ReadUntil(wide_transfer)) << fetch.output();

  ASSERT_TRUE(fetch.Resize(50));
  size_t resized_at = fetch.output().size();
  // Frames drawn after the resize: the first one may still have the old width.
  auto after = [&](const std::string& out) { return TerminalFrames(out.substr(resized_at)); };
  auto fitted = [&](const std::string& out) {
    std::vector<std::string> frames = after(out);
    for (size_t i = 0; i < frames.size(); ++i) {
      if (IsTransferFrame(frames[i]) && frames[i].size() <= 49) return i + 2 < frames.size();  // and two more
    }
    return false;
  };
  ASSERT_TRUE(fetch.ReadUntil(fitted)) << fetch.output();
  std::vector<std::string> frames = after(fetch.output());
  size_t first = 0;
  while (!(IsTransferFrame(frames[first]) && frames[first].size() <= 49)) ++first;
  for (size_t i = first; i < frames.size(); ++i) EXPECT_LE(frames[i].size(), 49u) << frames[i];

  fetch.Signal(SIGINT);
  ASSERT_TRUE(fetch.ReadToEnd());
  EXPECT_EQ(13, fetch.Wait());
  EXPECT_TRUE(Has(fetch.output(), "qiv-fetch: stopped; ")) << fetch.output();
}

}  // namespace
