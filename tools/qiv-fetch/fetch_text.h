// What qiv-fetch says, as pure functions of plain values (sizes, rates and
// times in words come from support/text_units.h): the progress line (fitted to a terminal's width, or the
// plain form for logs and pipes), the summary line, and the failure message
// with the meaning of the result code and its known cause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/download_notes.h"
#include "support/text_units.h"

namespace qiv_fetch {

// What the download is doing, as the progress line shows it.
enum class FetchPhase {
  kExamining,     // asking the server for the file's size, name and ranges
  kTransferring,  // bytes arrive
  kFinishing,     // every byte is in; the connections write their last data
  kVerifying,     // cutting the record off, moving into place, checking digests
  kRetrying,      // an attempt failed; the next one follows after a pause
};

struct ProgressView {
  FetchPhase phase = FetchPhase::kExamining;
  int64_t done = 0;     // bytes of the file that are in
  int64_t total = -1;   // the file's size; -1 unknown
  double rate = 0;      // bytes per second now; 0 unknown
  int connections = 0;  // connections transferring now
  int attempt = 0;      // kRetrying: the attempt that follows (2 ...)
  int attempts = 0;     // kRetrying: attempts in all
  std::string subject;  // kExamining: the URL
};

// One terminal line for `columns` columns, at most columns - 1 characters
// (the cursor never reaches the last column, so the line never wraps). When
// not everything fits, the least useful parts go first: the bar, then the
// connections, the time left, the speed; the phase and the percentage stay.
std::string TerminalLine(const ProgressView& view, int columns);
// One line for a log or a pipe; transfers begin "progress P% DONE/TOTAL bytes".
std::string PlainLine(const ProgressView& view);

struct FetchSummary {
  std::string target;     // the file's path
  int64_t size = 0;       // its size
  int64_t fetched = 0;    // bytes transferred by this run
  int64_t resumed = 0;    // bytes an earlier run had left in the partial file
  double seconds = 0;     // this run's time
  int connections = 0;    // connections that carried data
  bool present = false;   // the file was there and verified: nothing was fetched
};
// "saved T: 48.0 MiB in 9.4 s, 5.1 MiB/s on average, 6 connections, not resumed"
std::string SummaryLine(const FetchSummary& summary);

// The result code in words ("the remote file could not be examined").
std::string ResultMeaning(int code);
// The codes a download can end with, in order (for the help text).
std::vector<int> ResultCodes();

// What the program knows beside the engine's notes when a download fails.
struct FailureContext {
  std::string md5_list;  // the accepted digests as given
  std::string folder;    // the save folder
  int64_t done = -1;     // bytes in the file when last seen; -1 unknown
};
// The failure message, one entry a line without the program name: the code
// and its meaning first, then the cause when one is known.
std::vector<std::string> FailureLines(int code, const DownloadNotes& notes, const FailureContext& context);

}  // namespace qiv_fetch
