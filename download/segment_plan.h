// The download plan, kept apart from threads, sockets and files: how a file
// is split into ranges, which range an idle connection takes over, and the
// resume record's bytes. Everything here is a pure function of its inputs.
//
// The resume record sits in the last 24 x N + 4 bytes of the partial file:
// N segment records (start, length, downloaded; little-endian int64 each),
// segment 0 first, then N as a little-endian int32 (valid when 1..63).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SegmentRecord {
  int64_t start = 0;
  int64_t length = 0;      // -1 when the file size is missing
  int64_t downloaded = 0;  // bytes of the range already in the file
  bool operator==(const SegmentRecord&) const = default;
};

constexpr int kMaxSegments = 63;
constexpr size_t kSegmentRecordBytes = 24;

// `count` ranges over a file of `size` bytes: each S / N bytes, range 0
// also gets the remainder, starts following one another from 0. With no
// size (size < 0) every range has length -1 and start 0. Empty when count
// is outside 1..63.
std::vector<SegmentRecord> SplitRanges(int64_t size, int count);

// What the plan needs to know of one worker when a connection falls idle.
struct WorkerView {
  bool running = false;    // its thread is transferring
  bool complete = false;   // its range is all in the file
  int64_t remaining = 0;   // length - (downloaded + received)
};

// The worker an idle connection takes work from: the first one that is
// neither running nor complete, else the running-or-complete one with the
// most remaining bytes (the earliest on ties). None when there is no such
// worker with remaining bytes, when it is the idle worker itself, or when
// there is only one segment.
std::optional<size_t> ChooseDonor(const std::vector<WorkerView>& workers, size_t idle);

// Bytes moved from a donor with `remaining` bytes: half of them when the
// donor is running (none when fewer than `minimum` remain), all of them
// when it is not.
int64_t StealAmount(int64_t remaining, bool donor_running, int64_t minimum);

// The range the idle worker takes: the last `amount` bytes of the donor's
// range [start, start + old_length).
SegmentRecord StolenTail(int64_t donor_start, int64_t donor_old_length, int64_t amount);

// The record's bytes: N records then N.
std::string EncodeResumeRecord(const std::vector<SegmentRecord>& table);
// Bytes the record of N segments takes at the end of the partial file.
constexpr int64_t ResumeRecordBytes(int count) { return 24LL * count + 4; }
// N from the last 4 bytes of the partial file; nullopt outside 1..63.
std::optional<int> DecodeRecordCount(std::string_view last_four);
// The table from the record's 24 x N bytes (N = table_bytes / 24).
std::vector<SegmentRecord> DecodeSegmentTable(std::string_view table_bytes);

// The table as the record stores it: its ranges in file order, tiling
// [0, size) without gap or overlap, each with the bytes in the file from
// its start. A range that a worker finished and then left for another is
// in no worker's entry any more: it is folded into the range after it (as
// bytes already there). A finished tail gets an entry of its own; when
// every entry holds an open part there is none to spare, and the record
// gives back the fewest bytes it can: either the tail, or the finished bytes
// between the two nearest open parts (which then share one entry) are
// fetched again. Ranges of length 0 go last, at `size`.
// The same count of entries as `table`; `table` must describe ranges
// inside [0, size) (what the manager keeps always does).
std::vector<SegmentRecord> TileRecord(const std::vector<SegmentRecord>& table, int64_t size);

// Why a decoded table cannot be trusted, or kUsable.
enum class RecordCheck {
  kUsable,
  kNoWork,     // no range has a positive length
  kBadCount,   // a length or downloaded count is negative, or a count is beyond its range
  kNotTiled,   // the ranges are out of order, leave a gap, overlap or pass the end
};
// A record is used only when its ranges, in order, tile the file's `size`
// data bytes exactly and each count lies within its range. Checked
// without signed overflow.
RecordCheck CheckResumeTable(const std::vector<SegmentRecord>& table, int64_t size);
