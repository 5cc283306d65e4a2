/*
 * Tests TrackState, the process-wide store that tracking records are built from, through its free
 * setter functions and its read-back copies. The fixture resets the one shared instance before
 * each test, because every test writes into the same object. The tests cover the following. Fields
 * keep the last value set, and a lookup creates an empty field. Events are reshaped or dropped,
 * with limits on their length and on how many are kept. Pairs are formatted and exact duplicates
 * dropped. Bind records are reached under bind_lock. Counts and lists stay exact under concurrent
 * writers, and crash-path reads of published values are never torn.
 */
#include "report/track_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A shared singleton carries values over from test to test, so SetUp clears it first.
class TrackStateTest : public ::testing::Test {
 protected:
  void SetUp() override { TrackState::Get().ResetForTesting(); }
};

TEST_F(TrackStateTest, FieldsKeepTheLastValueAndLookupsCreateEmptyFields) {
  TrackSetString(L"channel", L"a");
  TrackSetString(L"channel", L"b");
  TrackSetInt(L"downcode", -3);
  // The hexadecimal 0x1'2345'6789 loses its top digit in the cast, leaving 0x2345'6789, which is
  // 591751049.
  TrackSetUInt(L"packagesize", static_cast<uint32_t>(0x1'2345'6789ull));  // low half only
  TrackState& s = TrackState::Get();
  EXPECT_EQ(s.Field(L"channel"), L"b");
  EXPECT_EQ(s.Field(L"downcode"), L"-3");
  EXPECT_EQ(s.Field(L"packagesize"), L"591751049");
  // Reading an unknown key returns empty and also adds it. That is why four fields exist: channel,
  // downcode, packagesize and absent.
  EXPECT_EQ(s.Field(L"absent"), L"");
  auto fields = s.Fields();
  EXPECT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields.begin()->first, L"absent");  // ordered by key
}

// In the kept cases, the value of the first key becomes the new key, whatever that key is called
// ("xyz" or "abc"). The event, time and data values are joined with commas as its value.
TEST_F(TrackStateTest, EventsAreReshapedOrDropped) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;  // null: dropped
  } cases[] = {
      {LR"({"xyz":"K","event":"E","time":"T","data":"D"})", LR"({"K":"E,T,D"})"},
      {LR"({"abc":"page","event":"click","time":"1700000000","data":"btn"})", LR"({"page":"click,1700000000,btn"})"},
      {LR"({"xyz":"K","event":"E","data":"D"})", nullptr},  // no time
      {LR"({"xyz":"K","time":"T","data":"D"})", nullptr},   // no event
      {LR"(","time":"","data":"","event":")", nullptr},    // markers out of order
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::wstring out;
    bool kept = TrackState::ReshapeEvent(c.in, &out);
    EXPECT_EQ(kept, c.out != nullptr);
    if (c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// An event of 256 characters is kept and one of 257 is refused. The list then holds at most 100
// entries, and later adds are ignored. The one long event plus i = 0..98 makes 100, so the last
// kept is i = 98.
TEST_F(TrackStateTest, EventListLimits) {
  std::wstring base = LR"({"xyz":"K","event":"E","time":"T","data":")";
  std::wstring at_limit = base + std::wstring(256 - base.size() - 2, L'd') + L"\"}";
  ASSERT_EQ(at_limit.size(), 256u);
  TrackAddEvent(at_limit);
  TrackAddEvent(at_limit + L" ");  // 257 characters
  EXPECT_EQ(TrackState::Get().Events().size(), 1u);
  for (int i = 0; i < 120; ++i) TrackAddEvent(base + std::to_wstring(i) + L"\"}");
  auto events = TrackState::Get().Events();
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.back(), LR"({"K":"E,T,98"})");
}

// The true flag writes the value quoted, and false writes it bare. An exact repeat of key and
// value is dropped, but the same key with another value ("retry" 1 and 2) is kept.
TEST_F(TrackStateTest, PairsAreFormattedAndDeduplicated) {
  TrackAddPair(L"filemd5_12", L"0123456789ABCDEF0123456789ABCDEF", true);
  TrackAddPair(L"matchmd5_12", L"1", false);
  TrackAddPair(L"matchmd5_12", L"1", false);
  TrackAddPair(L"retry", L"1", false);
  TrackAddPair(L"retry", L"2", false);
  std::vector<std::wstring> want = {LR"({"filemd5_12":"0123456789ABCDEF0123456789ABCDEF"})", LR"({"matchmd5_12":1})",
                                    LR"({"retry":1})", LR"({"retry":2})"};
  EXPECT_EQ(TrackState::Get().Pairs(), want);
}

// BindRecordLocked creates a record on first use: 77 appears only through the install_end write.
// Its force stays 0, while TrackSetBindForce gave 1203 a force of 1.
TEST_F(TrackStateTest, BindRecordsAndCdnCounts) {
  TrackSetBindForce(1203, true);
  {
    std::lock_guard<std::mutex> lock(TrackState::Get().bind_lock());
    TrackState::Get().BindRecordLocked(1203).down_fail_code = -7;
    TrackState::Get().BindRecordLocked(77).install_end = 5;
  }
  auto binds = TrackState::Get().BindRecords();
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[1203].force, 1);
  EXPECT_EQ(binds[1203].down_fail_code, -7);
  EXPECT_EQ(binds[77].force, 0);
  EXPECT_EQ(binds[77].install_end, 5u);
  // With no crash recorded, the file name and section default to "-".
  EXPECT_EQ(TrackState::Get().crash().file_name, L"-");
  EXPECT_EQ(TrackState::Get().crash().section, L"-");
}

// Many threads hitting every setter at once: counts and lists stay exact.
TEST_F(TrackStateTest, ConcurrentSettersLoseNothing) {
  // There are 8 × 2000 = 16000 rounds in all. CDN counts must total 16000. Pair "p" takes only 50
  // values, so it dedups to 50. The 20 events per thread give 160, capped to 100. The down_end
  // increments split over ids 0 and 1 and sum to 16000. Each "k<t>" ends at its last value, 1999.
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        TrackCountCdn(L"127.0.0." + std::to_wstring(2 + i % 3));
        TrackSetInt(L"k" + std::to_wstring(t), i);
        TrackAddPair(L"p", std::to_wstring(i % 50), false);
        {
          std::lock_guard<std::mutex> lock(TrackState::Get().bind_lock());
          ++TrackState::Get().BindRecordLocked(t % 2).down_end;
        }
        if (i % 100 == 0) TrackAddEvent(LR"({"xyz":"K","event":"E","time":"T","data":"D"})");
      }
    });
  }
  for (auto& th : threads) th.join();
  uint32_t cdn_total = 0;
  for (const auto& [addr, n] : TrackState::Get().CdnCounts()) cdn_total += n;
  EXPECT_EQ(cdn_total, static_cast<uint32_t>(kThreads * kRounds));
  EXPECT_EQ(TrackState::Get().Pairs().size(), 50u);
  EXPECT_EQ(TrackState::Get().Events().size(), 100u);
  auto binds = TrackState::Get().BindRecords();
  EXPECT_EQ(binds[0].down_end + binds[1].down_end, static_cast<uint32_t>(kThreads * kRounds));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(TrackState::Get().Field(L"k" + std::to_wstring(t)), L"1999");
}

}  // namespace

// The crash handler reads the flags and the track id while the thread that
// stores the server's answer may be writing them: every read is one whole
// value that was set, never a mix or a torn text.
TEST_F(TrackStateTest, CrashPathReadsMeetWholeValuesWhileTheyAreSet) {
  // PublishedText holds at most kCapacity characters, so long_id fills it exactly. The reader loop
  // must see only long_id or short_id, and the flags must only ever read as 0 or 1.
  TrackState& track = TrackState::Get();
  const std::wstring long_id(PublishedText::kCapacity, L'a'), short_id = L"trk-77";
  track.track_id.Set(short_id);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The loop ends at i = 20000, which is even, so the last text set is short_id, as checked
    // after the join.
    for (int i = 1; i <= 20000; ++i) {
      track.track_id.Set(i % 2 ? long_id : short_id);
      track.enabled = static_cast<uint8_t>(i % 2);
      track.per_product = static_cast<uint8_t>(i % 2);
      std::this_thread::yield();  // a writer stores now and then, not without pause
    }
    done = true;
  });
  int long_seen = 0, short_seen = 0;
  while (!done.load()) {
    const std::wstring id = track.track_id.Get();
    if (id == long_id) {
      ++long_seen;
    } else if (id == short_id) {
      ++short_seen;
    } else {
      ADD_FAILURE() << "torn track id of " << id.size() << " characters";
      break;
    }
    EXPECT_LE(track.enabled.load(), 1);
    EXPECT_LE(track.per_product.load(), 1);
  }
  writer.join();
  EXPECT_EQ(track.track_id.Get(), short_id);  // the last one set

  // Longer texts are cut to the capacity; a cleared one reads empty.
  track.track_id.Set(long_id + L"bc");
  EXPECT_EQ(track.track_id.Get(), long_id);
  track.track_id.Clear();
  EXPECT_EQ(track.track_id.Get(), L"");
}
