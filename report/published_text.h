// A short text that one thread replaces while any other thread, the crash
// handler included, reads it: a fixed buffer published under a sequence
// number. Reading takes no lock and never waits for the writer, so a crash
// on the writing thread (in the middle of a write) cannot hold the reader;
// a reader that meets a write in progress tries again a bounded number of
// times and then answers empty.
//
// Texts longer than kCapacity characters are cut to kCapacity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class PublishedText {
 public:
  static constexpr size_t kCapacity = 512;

  PublishedText() = default;
  PublishedText(const PublishedText&) = delete;
  PublishedText& operator=(const PublishedText&) = delete;

  // Writers take turns (a lock that readers never touch).
  void Set(std::wstring_view text);
  void Clear() { Set(std::wstring_view()); }
  // The last text set, whole; empty when it was never set, or when writes
  // kept overlapping the read.
  std::wstring Get() const;

 private:
  std::mutex write_lock_;
  // Odd while a write is in progress.
  std::atomic<uint64_t> sequence_{0};
  std::atomic<size_t> size_{0};
  std::atomic<wchar_t> chars_[kCapacity] = {};
};
