/*
 * Turns byte counts, rates and times into short display text, and measures a transfer rate.
 * RateMeter keeps samples of time and running byte total within a window. Rate divides the byte
 * difference between the oldest and newest samples by their time difference.
 */
#include "support/text_units.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

std::string TextPrintf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Output longer than 511 characters is cut off.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string FormatBytes(int64_t bytes) {
  if (bytes < 0) return "?";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stepping up at 1023.95 keeps "%.1f" from printing "1024.0": 1048575 bytes is 1023.999 KiB and
  // shows as "1.0 MiB".
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return TextPrintf("%.1f %s", value, kUnits[unit]);
}

std::string FormatRate(double bytes_per_second) {
  // The negated test also turns NaN into 0.
  if (!(bytes_per_second >= 0)) bytes_per_second = 0;
  if (bytes_per_second < 1024) return TextPrintf("%.0f B/s", bytes_per_second);
  // The 9e18 cap keeps the rounded value inside int64_t.
  return FormatBytes(static_cast<int64_t>(std::llround(std::min(bytes_per_second, 9.0e18)))) + "/s";
}

std::string FormatEta(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 100.0 * 3600) return "--:--";
  // Rounding up shows 59.2 seconds as "1:00", not "0:59".
  long s = static_cast<long>(std::ceil(seconds));
  long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  return h > 0 ? TextPrintf("%ld:%02ld:%02ld", h, m, sec) : TextPrintf("%ld:%02ld", m, sec);
}

std::string FormatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (seconds < 59.95) return TextPrintf("%.1f s", seconds);
  long s = std::lround(seconds);
  if (s < 3600) return TextPrintf("%ld min %02ld s", s / 60, s % 60);
  return TextPrintf("%ld h %02ld min", s / 3600, s / 60 % 60);
}

void RateMeter::Add(uint64_t now_ms, int64_t bytes) {
  // A byte total or time that goes backwards starts the samples over.
  if (!samples_.empty() && (bytes < samples_.back().second || now_ms < samples_.back().first)) samples_.clear();
  // Once this sample is stored, the front is dropped only while the next sample is itself at least
  // a window old, so the oldest kept sample covers the full window.
  samples_.emplace_back(now_ms, bytes);
  while (samples_.size() > 2 && now_ms - samples_[1].first >= window_ms_) samples_.pop_front();
}

double RateMeter::Rate() const {
  if (samples_.size() < 2) return 0;
  uint64_t span = samples_.back().first - samples_.front().first;
  // Less than 400 ms between the oldest and newest samples gives 0.
  if (span < 400) return 0;
  return static_cast<double>(samples_.back().second - samples_.front().second) * 1000.0 / static_cast<double>(span);
}

