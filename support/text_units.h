// Sizes, rates and times in words, and the rate of a growing byte count:
// what the command-line programs print about a transfer (qiv-fetch's line,
// the unattended setup's line). Pure functions of plain values.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

// printf into a string (up to 511 characters).
std::string TextPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "0 B", "1023 B", "1.0 KiB", "21.7 MiB", "1.0 GiB" (binary units, one decimal).
std::string FormatBytes(int64_t bytes);
// FormatBytes + "/s"; whole bytes below 1 KiB/s.
std::string FormatRate(double bytes_per_second);
// Time left: "0:07", "12:03", "1:02:03"; "--:--" when unknown or past 99 hours.
std::string FormatEta(double seconds);
// Time taken: "0.4 s", "9.4 s", "1 min 12 s", "2 h 03 min".
std::string FormatDuration(double seconds);

// The transfer rate over the last few seconds, from samples of a growing
// byte count. A count that goes back (a new attempt) starts it over.
class RateMeter {
 public:
  explicit RateMeter(uint64_t window_ms = 5000) : window_ms_(window_ms) {}
  void Add(uint64_t now_ms, int64_t bytes);
  // Bytes per second; 0 until the samples span at least 400 ms.
  double Rate() const;

 private:
  uint64_t window_ms_;
  std::deque<std::pair<uint64_t, int64_t>> samples_;
};
