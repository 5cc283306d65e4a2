// The download plan as tables: the split, the choice of a donor and the
// amount an idle connection takes, and the resume record's bytes.
#include <gtest/gtest.h>

#include "download/segment_plan.h"

namespace {

// Every split tiles [0, size): ranges follow one another, lengths add up.
void ExpectTiles(const std::vector<SegmentRecord>& table, int64_t size) {
  // Walks the table keeping a running end: each range must start where the previous one ended and
  // carry no downloaded bytes, and the ends must reach size. For size 0 split six ways, every
  // range sits at 0 with length 0.
  int64_t at = 0;
  for (const SegmentRecord& r : table) {
    EXPECT_EQ(at, r.start);
    EXPECT_EQ(0, r.downloaded);
    at += r.length;
  }
  EXPECT_EQ(size, at);
}

// Each row gives a size, a count and the expected lengths; an empty list leaves only the tiling
// check. For 1000003 over 6 the quotient is 166667 with 1 left, so range 0 gets 166668; for 5 over
// 6 the quotient is 0, so all 5 bytes land in range 0.
TEST(SegmentPlan, SplitRanges) {
  struct Case {
    int64_t size;
    int count;
    std::vector<int64_t> lengths;
  } cases[] = {
      {1000003, 6, {166668, 166667, 166667, 166667, 166667, 166667}},  // the remainder goes to range 0
      {6, 6, {1, 1, 1, 1, 1, 1}},
      {5, 6, {5, 0, 0, 0, 0, 0}},
      {0, 6, {0, 0, 0, 0, 0, 0}},
      {1, 1, {1}},
      {(1LL << 40) + 62, 63, {}},  // checked by the invariant only
      {5LL << 32, 2, {5LL << 31, 5LL << 31}},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<SegmentRecord> table = SplitRanges(c.size, c.count);
    // The table has count entries even when the size is smaller than the count, so trailing ranges
    // can be empty.
    ASSERT_EQ(static_cast<size_t>(c.count), table.size());
    ExpectTiles(table, c.size);
    for (size_t i = 0; i < c.lengths.size(); ++i) EXPECT_EQ(c.lengths[i], table[i].length) << i;
  }
  // Without a size every range is open: start 0, length -1.
  for (const SegmentRecord& r : SplitRanges(-1, 3)) EXPECT_EQ((SegmentRecord{0, -1, 0}), r);
  // A count of 0 or 64 gives an empty table, while 63 is split above, so these rows accept counts
  // from 1 to 63.
  EXPECT_TRUE(SplitRanges(100, 0).empty());
  EXPECT_TRUE(SplitRanges(100, 64).empty());
}

// Each row lists workers as three-field WorkerView aggregates, the idle index and the expected
// donor index or none. A worker whose first two fields are both false is picked ahead of a running
// worker with more left, and the idle worker is not picked even when it holds the most.
TEST(SegmentPlan, ChooseDonorAndAmount) {
  const int64_t kMin = 102400;
  struct Case {
    const char* what;
    std::vector<WorkerView> workers;
    size_t idle;
    std::optional<size_t> donor;
  } cases[] = {
      {"largest remaining of the running", {{false, true, 0}, {true, false, 500}, {true, false, 900}}, 0, 2},
      {"ties go to the earliest", {{false, true, 0}, {true, false, 900}, {true, false, 900}}, 0, 1},
      {"an unfinished stopped worker first", {{false, true, 0}, {true, false, 900}, {false, false, 10}}, 0, 2},
      {"never the idle worker itself", {{true, false, 900}, {false, true, 100}}, 1, 0},
      {"idle worker has most left", {{false, true, 900}, {true, false, 100}}, 0, std::nullopt},
      {"nothing left anywhere", {{false, true, 0}, {false, true, 0}}, 0, std::nullopt},
      {"one segment", {{false, true, 0}}, 0, std::nullopt},
      {"idle out of range", {{false, true, 0}, {true, false, 9}}, 5, std::nullopt},
  };
  // An idle index past the end of the list, as in the last row, gives no donor.
  for (const Case& c : cases) EXPECT_EQ(c.donor, ChooseDonor(c.workers, c.idle)) << c.what;

  // A running donor with at least kMin left gives half, rounded down: 1000001 gives 500000 and
  // kMin gives 51200. Below kMin a running donor gives nothing, a stopped one gives all it has,
  // and a negative remainder gives 0.
  struct Amount {
    int64_t remaining;
    bool running;
    int64_t taken;
  } amounts[] = {
      {1000000, true, 500000}, {1000001, true, 500000}, {kMin, true, kMin / 2},
      {kMin - 1, true, 0},     {kMin - 1, false, kMin - 1}, {0, false, 0}, {-5, true, 0},
  };
  for (const Amount& a : amounts) {
    EXPECT_EQ(a.taken, StealAmount(a.remaining, a.running, kMin)) << a.remaining << " " << a.running;
  }
  // The idle worker takes the donor's tail.
  EXPECT_EQ((SegmentRecord{750, 250, 0}), StolenTail(0, 1000, 250));
  // The tail begins at the first argument plus the second minus the third: 0 + 1000 - 250 = 750
  // above, and here 2^32 + 2·2^32 - 7, which needs 64-bit arithmetic.
  EXPECT_EQ((SegmentRecord{(3LL << 32) - 7, 7, 0}), StolenTail(1LL << 32, 2LL << 32, 7));
}

TEST(SegmentPlan, ResumeRecordRoundTrip) {
  // The third record's length and count exceed 32 bits, so the round trip checks that full 64-bit
  // values survive.
  std::vector<SegmentRecord> table = {{0, 10, 3}, {10, 20, 20}, {30, 1LL << 40, (1LL << 33) + 5}};
  std::string bytes = EncodeResumeRecord(table);
  ASSERT_EQ(static_cast<size_t>(ResumeRecordBytes(3)), bytes.size());
  // Little-endian: the second record's length (20) at byte 32, N at the end.
  EXPECT_EQ(20, bytes[32]);
  EXPECT_EQ(std::string("\x03\x00\x00\x00", 4), bytes.substr(bytes.size() - 4));
  EXPECT_EQ(3, DecodeRecordCount(bytes.substr(bytes.size() - 4)));
  // Decoding splits the bytes as written: the last four give the count, everything before them
  // gives the table.
  EXPECT_EQ(table, DecodeSegmentTable(std::string_view(bytes).substr(0, bytes.size() - 4)));

  struct Count {
    std::string bytes;
    std::optional<int> count;
  } counts[] = {
      {std::string("\x01\x00\x00\x00", 4), 1},     {std::string("\x3F\x00\x00\x00", 4), 63},
      {std::string("\x40\x00\x00\x00", 4), std::nullopt}, {std::string("\x00\x00\x00\x00", 4), std::nullopt},
      {std::string("\xFF\xFF\xFF\xFF", 4), std::nullopt}, {std::string("\x06\x00\x00", 3), std::nullopt},
  };
  // Only counts from 1 to 63 come back; 64, 0, all-ones and a three-byte input give none.
  for (const Count& c : counts) EXPECT_EQ(c.count, DecodeRecordCount(c.bytes));
}

}  // namespace

namespace {

// Where several faults meet, the rows fix the verdict: a negative length gives kBadCount although
// the lengths no longer add up to kSize, and all-empty ranges give kNoWork, not kNotTiled. Valid
// ranges that add up to only 10 give kNotTiled.
TEST(SegmentPlan, CheckResumeTable) {
  const int64_t kSize = 100;
  const int64_t kMax = INT64_MAX;
  struct Case {
    const char* what;
    std::vector<SegmentRecord> table;
    RecordCheck check;
  } cases[] = {
      {"a fresh split", SplitRanges(kSize, 3), RecordCheck::kUsable},
      {"counts within ranges", {{0, 40, 40}, {40, 30, 7}, {70, 30, 0}}, RecordCheck::kUsable},
      {"empty ranges at the end", {{0, 100, 5}, {100, 0, 0}, {100, 0, 0}}, RecordCheck::kUsable},
      {"one done, the others empty", {{0, 10, 10}, {10, 0, 0}, {10, 0, 0}}, RecordCheck::kNotTiled},
      {"a gap", {{0, 40, 0}, {50, 50, 0}}, RecordCheck::kNotTiled},
      {"an overlap", {{0, 60, 0}, {50, 50, 0}}, RecordCheck::kNotTiled},
      {"out of order", {{50, 50, 0}, {0, 50, 0}}, RecordCheck::kNotTiled},
      {"past the end", {{0, 50, 0}, {50, 51, 0}}, RecordCheck::kNotTiled},
      {"a length near 2^63", {{0, kMax - 5, 0}, {0, 0, 0}}, RecordCheck::kNotTiled},
      {"start + length overflows", {{0, 100, 0}, {kMax, kMax, 0}}, RecordCheck::kNotTiled},
      {"a count past its range", {{0, 50, 51}, {50, 50, 0}}, RecordCheck::kBadCount},
      {"a negative count", {{0, 50, -1}, {50, 50, 0}}, RecordCheck::kBadCount},
      {"a negative length", {{0, -1, 0}, {0, 100, 0}}, RecordCheck::kBadCount},
      {"nothing to do", {{0, 0, 0}, {0, 0, 0}}, RecordCheck::kNoWork},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check, CheckResumeTable(c.table, kSize)) << c.what;
}

// What the manager keeps after work stealing (a finished range left for a
// piece of another one) is written as a record that tiles the file and
// says no byte is in the file that is not.
TEST(SegmentPlan, TileRecordKeepsWhatIsInTheFile) {
  const int64_t kSize = 600;
  // Worked row: worker 0 finished [0, 300) and moved to [450, 600) with 20 bytes; worker 1 holds
  // [300, 450) with 10. The record joins the finished range with worker 1's into [0, 450) with 300
  // + 10 = 310 downloaded, claiming only the contiguous prefix.
  struct Case {
    const char* what;
    std::vector<SegmentRecord> table;  // as the manager keeps it
    std::vector<SegmentRecord> record;
  } cases[] = {
      {"no stealing: unchanged", {{0, 300, 120}, {300, 300, 0}}, {{0, 300, 120}, {300, 300, 0}}},
      {"worker 0 took the tail of worker 1",
       {{450, 150, 20}, {300, 150, 10}},    // worker 0 finished [0, 300)
       {{0, 450, 310}, {450, 150, 20}}},    // [0, 310) and [450, 470) are in the file
      {"the last range finished and left: a tail of its own",
       {{0, 200, 50}, {200, 200, 200}, {400, 200, 200}},
       {{0, 200, 50}, {200, 400, 400}, {600, 0, 0}}},
      {"no entry to spare: the 5 bytes between the open parts are fetched again, not the 300 of the tail",
       {{0, 150, 20}, {150, 150, 5}},       // worker 1 finished [300, 600), then took [150, 300)
       {{0, 300, 20}, {300, 300, 300}}},
      {"no entry to spare and the tail is the smaller loss: the tail is fetched again",
       {{0, 300, 20}, {300, 290, 200}},     // the 10 last bytes finished, their worker took [300, 590)
       {{0, 300, 20}, {300, 300, 200}}},
      {"late ranges finished first and every worker is in the first third: the narrowest gap goes",
       {{0, 40, 10}, {40, 30, 12}, {90, 50, 3}, {70, 20, 8}, {140, 60, 25}, {200, 50, 5}},  // [250, 600) done
       {{0, 40, 10}, {40, 30, 12}, {70, 70, 8}, {140, 60, 25}, {200, 50, 5}, {250, 350, 350}}},  // [90, 93) again
      {"everything in", {{0, 300, 300}, {300, 300, 300}}, {{0, 600, 600}, {600, 0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<SegmentRecord> record = TileRecord(c.table, kSize);
    EXPECT_EQ(c.record, record) << c.what;
    // A record may still be kNoWork, as when everything is in, but for every row it must pass the
    // tiling and count checks.
    EXPECT_NE(RecordCheck::kNotTiled, CheckResumeTable(record, kSize)) << c.what;
    EXPECT_NE(RecordCheck::kBadCount, CheckResumeTable(record, kSize)) << c.what;
  }
}

}  // namespace
