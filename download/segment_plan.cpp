#include "download/segment_plan.h"

#include <algorithm>

namespace {
void PutLe(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
uint64_t GetLe(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}
}  // namespace

std::vector<SegmentRecord> SplitRanges(int64_t size, int count) {
  std::vector<SegmentRecord> table;
  if (count < 1 || count > kMaxSegments) return table;
  table.resize(static_cast<size_t>(count));
  int64_t start = 0;
  for (int i = 0; i < count; ++i) {
    SegmentRecord& r = table[static_cast<size_t>(i)];
    if (size >= 0) {
      r.length = size / count + (i == 0 ? size % count : 0);
      r.start = start;
      start += r.length;
    } else {
      r.length = -1;
      r.start = 0;
    }
  }
  return table;
}

std::optional<size_t> ChooseDonor(const std::vector<WorkerView>& workers, size_t idle) {
  if (workers.size() <= 1 || idle >= workers.size()) return std::nullopt;
  std::optional<size_t> donor;
  int64_t best = 0;
  for (size_t i = 0; i < workers.size(); ++i) {
    const WorkerView& w = workers[i];
    if (!w.running && !w.complete) {
      donor = i;
      break;
    }
    if (w.remaining > best) {
      best = w.remaining;
      donor = i;
    }
  }
  if (!donor || *donor == idle) return std::nullopt;
  return donor;
}

int64_t StealAmount(int64_t remaining, bool donor_running, int64_t minimum) {
  if (remaining <= 0) return 0;
  if (!donor_running) return remaining;
  if (remaining < minimum) return 0;
  return remaining / 2;
}

SegmentRecord StolenTail(int64_t donor_start, int64_t donor_old_length, int64_t amount) {
  SegmentRecord r;
  r.start = donor_start + donor_old_length - amount;
  r.length = amount;
  r.downloaded = 0;
  return r;
}

std::string EncodeResumeRecord(const std::vector<SegmentRecord>& table) {
  std::string out;
  out.reserve(static_cast<size_t>(ResumeRecordBytes(static_cast<int>(table.size()))));
  for (const SegmentRecord& r : table) {
    PutLe(&out, static_cast<uint64_t>(r.start), 8);
    PutLe(&out, static_cast<uint64_t>(r.length), 8);
    PutLe(&out, static_cast<uint64_t>(r.downloaded), 8);
  }
  PutLe(&out, static_cast<uint32_t>(table.size()), 4);
  return out;
}

std::optional<int> DecodeRecordCount(std::string_view last_four) {
  if (last_four.size() != 4) return std::nullopt;
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(GetLe(last_four, 0, 4)));
  if (count < 1 || count > kMaxSegments) return std::nullopt;
  return count;
}

std::vector<SegmentRecord> DecodeSegmentTable(std::string_view bytes) {
  std::vector<SegmentRecord> table(bytes.size() / kSegmentRecordBytes);
  for (size_t i = 0; i < table.size(); ++i) {
    size_t at = i * kSegmentRecordBytes;
    table[i].start = static_cast<int64_t>(GetLe(bytes, at, 8));
    table[i].length = static_cast<int64_t>(GetLe(bytes, at + 8, 8));
    table[i].downloaded = static_cast<int64_t>(GetLe(bytes, at + 16, 8));
  }
  return table;
}

std::vector<SegmentRecord> TileRecord(const std::vector<SegmentRecord>& table, int64_t size) {
  // What is still to fetch: the part of each range past its downloaded
  // bytes. Everything else in [0, size) is in the file.
  struct Open {
    int64_t from, to;
  };
  std::vector<Open> open;
  for (const SegmentRecord& r : table) {
    if (r.length > 0 && r.downloaded < r.length) open.push_back({r.start + r.downloaded, r.start + r.length});
  }
  std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) { return a.from < b.from; });
  // Every entry ends in an open part, so a finished tail after the last
  // one needs an entry of its own. When every entry has an open part, the
  // cheaper of two losses is taken: the tail is fetched again, or two
  // neighbouring open parts become one and the finished bytes between them
  // are fetched again. (After work stealing the late ranges finish first and
  // every worker ends up in the early part of the file, so the tail can be
  // most of it, while the bytes between two open parts are a thief's first
  // bytes.)
  if (!open.empty() && open.size() >= table.size() && open.back().to < size) {
    size_t narrowest = open.size();
    int64_t narrowest_gap = size - open.back().to;  // the tail
    for (size_t i = 0; i + 1 < open.size(); ++i) {
      const int64_t gap = open[i + 1].from - open[i].to;
      if (gap < narrowest_gap) {
        narrowest = i;
        narrowest_gap = gap;
      }
    }
    if (narrowest < open.size()) {
      open[narrowest].to = open[narrowest + 1].to;
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(narrowest) + 1);
    }
  }
  std::vector<SegmentRecord> out;
  int64_t at = 0;
  for (const Open& o : open) {
    out.push_back({at, o.to - at, o.from - at});  // what lies before the open part is in the file
    at = o.to;
  }
  if (at < size) {
    if (out.size() < table.size()) {
      out.push_back({at, size - at, size - at});  // a finished tail of its own
    } else if (!out.empty()) {
      out.back().length = size - out.back().start;  // fetched again: no entry is free for it
    }
  }
  while (out.size() < table.size()) out.push_back({size, 0, 0});
  return out;
}

RecordCheck CheckResumeTable(const std::vector<SegmentRecord>& table, int64_t size) {
  bool work = false;
  int64_t at = 0;  // where the next range must start
  for (const SegmentRecord& r : table) {
    if (r.length < 0 || r.downloaded < 0 || r.downloaded > r.length) return RecordCheck::kBadCount;
    if (r.start != at || r.length > size - at) return RecordCheck::kNotTiled;
    at += r.length;
    work = work || r.length > 0;
  }
  if (!work) return RecordCheck::kNoWork;
  return at == size ? RecordCheck::kUsable : RecordCheck::kNotTiled;
}
