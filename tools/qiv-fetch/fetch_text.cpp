/*
 * Turns the download engine's progress and results into the lines qiv-fetch prints. TerminalLine
 * builds prioritised parts for the current phase and lets Layout fit them into the terminal width,
 * dropping the least important first; PlainLine states the same facts without fitting. SummaryLine
 * reports a success, while ResultMeaning, ResultCodes and FailureLines explain exit codes, the
 * last adding a cause drawn from the DownloadNotes of the last attempt and the caller's
 * FailureContext.
 */
#include "tools/qiv-fetch/fetch_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qiv_fetch {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path) {
  // Examples: "a/b/c" gives "a/b", "/c" gives "/", "c" gives ".".
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An errno value of 0 adds nothing, so callers can append this unconditionally.
std::string ErrorText(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// "404 Not Found" of "HTTP/1.1 404 Not Found".
std::string StatusOf(const std::string& status_line) {
  size_t blank = status_line.find(' ');
  return blank == std::string::npos ? status_line : status_line.substr(blank + 1);
}
// atoi reads "404 Not Found" as 404; a line without a space or a leading number gives 0.
int StatusCodeOf(const std::string& status_line) { return std::atoi(StatusOf(status_line).c_str()); }

// Rounded down to a tenth: "100.0%" only when every byte is in.
double PercentOf(int64_t done, int64_t total) {
  // A total of 0 or less counts as complete. Example: 9999 of 10000 is 99.99, and flooring 999.9
  // gives 99.9 where rounding would show 100.0.
  if (total <= 0) return 100.0;
  double p = 100.0 * static_cast<double>(std::clamp<int64_t>(done, 0, total)) / static_cast<double>(total);
  return std::floor(p * 10) / 10;
}

std::string Percent(int64_t done, int64_t total) { return TextPrintf("%5.1f%%", PercentOf(done, total)); }

// "  1.5 MiB / 28.6 MiB": the count is padded to the total's width, so the
// line keeps its shape while it grows.
std::string Sizes(int64_t done, int64_t total) {
  if (total < 0) return FormatBytes(done);
  std::string of = FormatBytes(total), now = FormatBytes(done);
  if (now.size() < of.size()) now.insert(0, of.size() - now.size(), ' ');
  return now + " / " + of;
}

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string Bar(int64_t done, int64_t total, size_t width) {
  // Width must be at least 2 for the brackets; Layout passes 7 to 42. Example: width 12, 250 of
  // 1000 bytes gives inner 10, filled 2, "[##........]"; with no positive total the bar is all
  // dots.
  size_t inner = width - 2;
  size_t filled = total > 0 ? static_cast<size_t>(static_cast<double>(inner) *
                                                  static_cast<double>(std::clamp<int64_t>(done, 0, total)) /
                                                  static_cast<double>(total))
                            : 0;
  return "[" + std::string(filled, '#') + std::string(inner - filled, '.') + "]";
}

// One part of the terminal line. Fixed parts have their text; the bar and
// an elidable text take what room is left.
struct Part {
  enum class Kind { kFixed, kBar, kElided } kind = Kind::kFixed;
  std::string text;
  int priority = 0;  // 0 is kept longest
};

constexpr size_t kGap = 2;
constexpr size_t kMinBar = 7;
constexpr size_t kMaxBar = 42;
constexpr size_t kMinElided = 12;

// Keeps the end of the text: 20 characters in width 12 become "..." and the last 9. Layout's room
// test makes width at least 12 whenever cutting happens.
std::string Elide(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  return "..." + text.substr(text.size() - (width - 3));
}

// Parts are placed by priority, each getting the room left after those already placed and one gap,
// then written in their original order, so a late-placed bar can sit between earlier texts. The
// gaps counted while placing are the ones written, so the line's width is `used`.
std::string Layout(const std::vector<Part>& parts, size_t limit, int64_t done, int64_t total) {
  std::vector<size_t> by_priority(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) by_priority[i] = i;
  std::stable_sort(by_priority.begin(), by_priority.end(),
                   [&](size_t a, size_t b) { return parts[a].priority < parts[b].priority; });
  std::vector<std::string> shown(parts.size());
  std::vector<bool> taken(parts.size(), false);
  size_t used = 0;
  for (size_t i : by_priority) {
    const Part& p = parts[i];
    size_t gap = used > 0 ? kGap : 0;
    size_t room = limit > used + gap ? limit - used - gap : 0;
    if (p.kind == Part::Kind::kFixed) {
      // A fixed part that does not fit ends placing, so no less important text shows while a more
      // important one is missing; the first part is always taken, and the resize below cuts it if
      // it alone is too wide.
      if (p.text.size() > room && used > 0) break;  // the parts below this one matter less
      shown[i] = p.text;
    } else if (p.kind == Part::Kind::kBar) {
      // The bar and elided text are optional: when they don't fit, placing goes on with the next
      // part.
      if (room < kMinBar) continue;
      shown[i] = Bar(done, total, std::min(room, kMaxBar));
    } else {
      if (room < std::min(kMinElided, p.text.size())) continue;
      shown[i] = Elide(p.text, room);
    }
    taken[i] = true;
    used += gap + shown[i].size();
  }
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!taken[i]) continue;
    if (!line.empty()) line.append(kGap, ' ');
    line += shown[i];
  }
  // Only the first part can overflow here; with columns of 1 or less the limit is 0 and the line
  // is empty.
  if (line.size() > limit) line.resize(limit);
  return line;
}

std::string RetryLabel(const ProgressView& view) {
  std::string label = "retrying";
  // Example: attempt 2 of 5 gives "retrying: attempt 2 of 5"; "of" is left out while attempts is
  // 0, and both while attempt is 0.
  if (view.attempt > 0) label += ": attempt " + std::to_string(view.attempt);
  if (view.attempt > 0 && view.attempts > 0) label += " of " + std::to_string(view.attempts);
  return label;
}

std::string EtaOf(const ProgressView& view) {
  if (view.total <= 0 || view.rate <= 0) return "--:--";
  return FormatEta(static_cast<double>(std::max<int64_t>(view.total - view.done, 0)) / view.rate);
}

}  // namespace

std::string TerminalLine(const ProgressView& view, int columns) {
  // One column short of the terminal's width.
  size_t limit = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  std::vector<Part> parts;
  auto fixed = [&](std::string text, int priority) { parts.push_back({Part::Kind::kFixed, std::move(text), priority}); };
  bool sized = view.total > 0;
  switch (view.phase) {
    case FetchPhase::kExamining:
      fixed("examining", 0);
      if (!view.subject.empty()) parts.push_back({Part::Kind::kElided, view.subject, 1});
      break;
    case FetchPhase::kRetrying:
      fixed(RetryLabel(view), 0);
      break;
    case FetchPhase::kTransferring:
      if (sized) fixed(Percent(view.done, view.total), 0);
      // The bar has priority 9, so it is placed last and takes up to 42 of the columns the texts
      // leave, yet is written second, after the percentage.
      if (sized) parts.push_back({Part::Kind::kBar, "", 9});
      fixed(Sizes(view.done, view.total), 1);
      if (view.rate > 0) fixed(PadLeft(FormatRate(view.rate), 10), 2);
      if (sized && view.rate > 0) fixed(PadLeft(EtaOf(view), 5) + " left", 3);
      fixed(std::to_string(view.connections) + " conn", 4);
      break;
    case FetchPhase::kFinishing:
    case FetchPhase::kVerifying:
      // Finishing and verifying show 100% and a full bar, as Layout is given the total as done
      // below; the phase word has priority 0 though it is written last.
      if (sized) fixed(Percent(view.total, view.total), 1);
      if (sized) parts.push_back({Part::Kind::kBar, "", 9});
      fixed(FormatBytes(std::max<int64_t>(view.total, view.done)), 2);
      fixed(view.phase == FetchPhase::kFinishing ? "finishing" : "verifying", 0);
      break;
  }
  return Layout(parts, limit, view.phase == FetchPhase::kTransferring ? view.done : view.total, view.total);
}

std::string PlainLine(const ProgressView& view) {
  switch (view.phase) {
    case FetchPhase::kExamining:
      return view.subject.empty() ? "examining" : "examining " + view.subject;
    case FetchPhase::kRetrying:
      return RetryLabel(view);
    case FetchPhase::kFinishing:
      return "finishing";
    case FetchPhase::kVerifying:
      return "verifying";
    case FetchPhase::kTransferring:
      break;
  }
  // A negative total prints "?" for percent and size; a total of 0 prints 100.0%, as PercentOf
  // counts it complete.
  std::string head = view.total >= 0 ? TextPrintf("progress %.1f%% %lld/%lld bytes", PercentOf(view.done, view.total),
                                              static_cast<long long>(view.done), static_cast<long long>(view.total))
                                     : TextPrintf("progress ?%% %lld/? bytes", static_cast<long long>(view.done));
  return head + " " + FormatRate(view.rate) + " " + Plural(view.connections, "connection", "connections") + " " +
         EtaOf(view) + " left";
}

std::string SummaryLine(const FetchSummary& s) {
  if (s.present) return s.target + " is already present and verified; nothing was downloaded";
  // Clamped to a millisecond so an instant run does not divide by zero; the rate uses the bytes
  // fetched in this run, so resumed bytes do not inflate it.
  double seconds = std::max(s.seconds, 0.001);
  std::string line = "saved " + s.target + ": " + FormatBytes(s.size) + " in " + FormatDuration(s.seconds) + ", " +
                     FormatRate(static_cast<double>(s.fetched) / seconds) + " on average, " +
                     Plural(s.connections, "connection", "connections") + ", ";
  line += s.resumed > 0 ? "resumed from " + FormatBytes(s.resumed) : "not resumed";
  return line;
}

std::string ResultMeaning(int code) {
  switch (code) {
    case 0: return "downloaded and verified, or already present and verified";
    case 1: return "already present and verified";
    case 3: return "the connections ended before the whole file had arrived";
    case 5: return "the remote file could not be examined";
    case 6: return "the download connections could not be started";
    case 9: return "the file could not be created, cut to size or moved into place";
    case 10: return "not enough disk space for the file";
    case 11: return "the file matched none of the expected MD5 digests and was deleted";
    case 12: return "the server sent more bytes than the file's size; the file was deleted";
    case 13: return "stopped; the partial file keeps what has arrived";
    case 14: return "a connection ended without completing its part of the file";
    case 15: return "a thread ended that belongs to no connection";
  }
  return "unknown result";
}

// 15 cannot occur on this platform: every thread the engine waits for is a worker's.
std::vector<int> ResultCodes() { return {0, 3, 5, 6, 9, 10, 11, 12, 13, 14}; }

namespace {

// Why the network part of the last attempt failed, or "".
std::string NetworkCause(const DownloadNotes& n) {
  // Only kAnswer falls through to quote the server's status; every other case names the step that
  // failed.
  switch (n.last_network) {
    case DownloadNotes::Network::kNone:
      return "";
    case DownloadNotes::Network::kHostUnknown:
      return "the host name " + Quoted(n.host) + " has no address";
    case DownloadNotes::Network::kUnreached:
      return std::string("could not connect to ") + (n.unreached_proxy ? "the proxy at " : "") + n.unreached +
             ErrorText(n.connect_error);
    case DownloadNotes::Network::kProxySetting:
      return "the variable " + n.proxy_variable + " names no usable http proxy";
    case DownloadNotes::Network::kProxyRefused:
      // 407 is a proxy asking for authentication, so the text says whether credentials were given;
      // other statuses are quoted as a refusal.
      if (StatusCodeOf(n.status_line) != 407) {
        return "the proxy at " + n.answer_from + " refused the request: " + Quoted(StatusOf(n.status_line));
      }
      return "the proxy at " + n.answer_from +
             (n.proxy_credentials ? " refused the credentials given" : " asks for credentials (none were given)") +
             ": " + Quoted(StatusOf(n.status_line));
    case DownloadNotes::Network::kUntrusted:
      return "the certificate of " + n.answer_from + " was refused: " + n.refusal;
    case DownloadNotes::Network::kTlsFailed:
      return "the TLS handshake with " + n.answer_from + " failed: " + n.refusal;
    case DownloadNotes::Network::kAnswer:
      break;
  }
  std::string answer = Quoted(StatusOf(n.status_line)) + " from " + n.answer_from;
  if (n.redirect_limit) return "redirected more than 10 times; the last answer was " + answer;
  return "the server answered " + answer;
}

std::string FileCause(const DownloadNotes& n, const FailureContext& c) {
  switch (n.file_step) {
    case DownloadNotes::FileStep::kNone:
      return c.folder.empty() ? "" : "in the folder " + Quoted(c.folder);
    case DownloadNotes::FileStep::kCreate:
      return "could not write in the folder " + Quoted(FolderOf(n.file_path)) + ErrorText(n.file_error) +
             " (creating " + Quoted(n.file_path) + ")";
    case DownloadNotes::FileStep::kBusy:
      return "the partial file " + Quoted(n.file_path) + " is in use by another download";
    case DownloadNotes::FileStep::kSize:
      return "could not set the size of " + Quoted(n.file_path) + ErrorText(n.file_error);
    case DownloadNotes::FileStep::kFinish:
      return "could not move the finished file into place at " + Quoted(n.file_path) + ErrorText(n.file_error);
  }
  return "";
}

// A digest's hexadecimal digits (ASCII) as narrow text.
std::string AsciiOf(const std::wstring& text) {
  std::string out;
  // Characters outside 1 to 127 become '?', one per character.
  for (wchar_t ch : text) out += ch > 0 && ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

std::string Upper(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::vector<std::string> FailureLines(int code, const DownloadNotes& n, const FailureContext& c) {
  std::vector<std::string> lines{"failed with code " + std::to_string(code) + ": " + ResultMeaning(code)};
  std::string cause;
  // A 2xx status means the request was accepted, so an early end is laid to the server stopping
  // rather than to the network.
  bool answered_well = n.last_network == DownloadNotes::Network::kAnswer && StatusCodeOf(n.status_line) >= 200 &&
                       StatusCodeOf(n.status_line) <= 299;
  switch (code) {
    case 3:
    case 14:
      // With no Content-Length the size stays unknown and 0, so an early end cannot be told from
      // the real end.
      if (code == 3 && !n.size_known && n.size == 0) {
        cause = "the server named no size (its answer had no Content-Length), so the end of the file cannot be told";
      } else if (answered_well) {
        cause = "the server at " + n.answer_from + " stopped sending before its part was complete";
      } else {
        cause = NetworkCause(n);
      }
      // Appended when size and progress are both known, e.g. "...; 1.5 MiB of 28.6 MiB had
      // arrived".
      if (n.size > 0 && c.done >= 0) {
        std::string arrived = FormatBytes(c.done) + " of " + FormatBytes(n.size) + " had arrived";
        cause = cause.empty() ? arrived : cause + "; " + arrived;
      }
      break;
    case 5:
    case 6:
      cause = NetworkCause(n);
      break;
    case 9:
      cause = FileCause(n, c);
      break;
    case 10: {
      // A recorded file step names the folder of the file it worked on; otherwise the folder comes
      // from the context.
      std::string folder = n.file_step == DownloadNotes::FileStep::kNone ? c.folder : FolderOf(n.file_path);
      cause = "the folder " + Quoted(folder) + " has no room";
      if (n.size > 0) cause += " for " + FormatBytes(n.size) + " (" + std::to_string(n.size) + " bytes)";
      break;
    }
    case 11:
      cause = n.md5.empty() ? "the finished file's MD5 digest could not be computed"
                            : "expected " + Upper(c.md5_list) + ", got " + Upper(AsciiOf(n.md5));
      break;
    case 12:
      if (n.size >= 0) cause = "the server announced " + std::to_string(n.size) + " bytes and sent more";
      if (!n.answer_from.empty()) cause += (cause.empty() ? "" : "; ") + ("the last answer came from " + n.answer_from);
      break;
    // Other codes, such as 0, 1 and 13, get no cause line.
    default:
      break;
  }
  if (!cause.empty()) lines.push_back("cause: " + cause);
  return lines;
}

}  // namespace qiv_fetch
