// qiv-fetch: downloads one file through the download engine, the way the
// setup's orchestrator drives it (IDownloaderManager, one task).
//
//   qiv-fetch URL [--dir DIR] [--name NAME] [--md5 LIST] [--file-version V]
//             [--force] [--connections N] [--task-id N] [--sync]
//             [--retry-pause MS] | --help | --version
//
// What it shows (fetch_text.h makes every text):
// - On a terminal, one line redrawn in place and fitted to the terminal's
//   width (80 columns when it has none): the phase (examining, transfer,
//   finishing, verifying, retrying), percent, bytes done and total, speed,
//   time left and connections. Otherwise one plain line a second while
//   bytes arrive and one line per phase change.
// - At the end one summary line on the standard output, or the failure on
//   the standard error: the code, its meaning, the known cause (the server's
//   answer, the address that refused, the folder that could not be written,
//   the digests that did not match) and where the engine's log is.
//
// Ctrl-C (or SIGTERM) stops the task and keeps the partial file with its
// resume record, so the same command continues later; a second Ctrl-C ends
// the program at once (the record written in the last 100 ms still holds).
// The exit status is the engine's result code (0 success or already present,
// 3 ... 14 failures, 13 stopped), 255 when the task could not start and 2
// for a bad command line. The engine logs to "qvFetch.log" in the temporary
// folder, renamed to "qvFetch.log.<date>" when the program ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "download/downloader_manager.h"
#include "support/http_text.h"
#include "support/url_reader.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "support/simple_log.h"
#include "tools/qiv-fetch/fetch_options.h"
#include "tools/qiv-fetch/fetch_text.h"

namespace {

using namespace qiv_fetch;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_signal{0};
void OnSignal(int sig) { g_signal = sig; }

class Owner : public ns_VDL::IDownloaderManagerCallBack {
 public:
  void OnFileName(int, const wchar_t*) override {}
  void OnFileSize(int, int64_t) override {}
  void OnProgress(int, int64_t, int64_t, int32_t) override {}
  void OnTaskFinished(int) override { Finish(0); }
  void OnFailed(int, int code) override { Finish(code); }
  void OnSegmentEvent(int, int segment, ns_VDL::SegmentKind kind, int64_t value) override {
    if (kind == ns_VDL::SegmentKind::kDownloaded && value > 0 && segment >= 0 && segment < 64) {
      used_.fetch_or(uint64_t{1} << segment);
    }
  }
  void OnStarted(int) override {}

  // The result code, or -1 while the task runs.
  int WaitResult(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait_for(g, limit, [&] { return result_ >= 0; });
    return result_;
  }
  // Connections that carried data.
  int ConnectionsUsed() const { return __builtin_popcountll(used_.load()); }

 private:
  void Finish(int code) {
    std::lock_guard<std::mutex> g(lock_);
    result_ = code;
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  int result_ = -1;
  std::atomic<uint64_t> used_{0};
};

// The progress output: a line redrawn in place on a terminal, plain lines
// otherwise.
class Screen {
 public:
  explicit Screen(bool tty) : tty_(tty) {}

  void Show(const ProgressView& view) {
    if (tty_) {
      std::string line = TerminalLine(view, Columns());
      if (line == drawn_) return;
      std::printf("\r%s\x1b[K", line.c_str());
      drawn_ = line;
      std::fflush(stdout);
      return;
    }
    Clock::time_point now = Clock::now();
    bool phase_changed = !printed_ || view.phase != phase_ || view.attempt != attempt_;
    bool due = view.phase == FetchPhase::kTransferring && now - last_ >= std::chrono::seconds(1) && view.done != done_;
    if (!phase_changed && !due) return;
    std::printf("%s\n", PlainLine(view).c_str());
    std::fflush(stdout);
    printed_ = true;
    phase_ = view.phase;
    attempt_ = view.attempt;
    done_ = view.done;
    last_ = now;
  }
  // Takes the progress line off a terminal, before anything else is said.
  void Clear() {
    if (!tty_ || drawn_.empty()) return;
    std::printf("\r\x1b[K");
    std::fflush(stdout);
    drawn_.clear();
  }

 private:
  static int Columns() {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }
  bool tty_;
  std::string drawn_;
  bool printed_ = false;
  FetchPhase phase_ = FetchPhase::kExamining;
  int attempt_ = 0;
  int64_t done_ = -1;
  Clock::time_point last_;
};

// Reads the task's state into the progress view.
class Watch {
 public:
  Watch(std::shared_ptr<CDownloadManager> manager, std::string url) : manager_(std::move(manager)) {
    view_.subject = std::move(url);
  }

  const ProgressView& Sample() {
    if (!manager_) return view_;
    DownloadState state = manager_->state();
    CDownloadManager::Progress p = manager_->ProgressSnapshot();
    bool sized = p.size > 0;
    int64_t done = sized ? std::max<int64_t>(p.downloaded, 0) : p.bytes_written;
    uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    switch (state) {
      case DownloadState::kIdle:
      case DownloadState::kExamining:
        view_.phase = FetchPhase::kExamining;
        break;
      case DownloadState::kTransferring:
        view_.phase = sized && done >= p.size ? FetchPhase::kFinishing : FetchPhase::kTransferring;
        break;
      case DownloadState::kVerifying:
        view_.phase = FetchPhase::kVerifying;
        break;
      case DownloadState::kRetryPause:
        view_.phase = FetchPhase::kRetrying;
        break;
      case DownloadState::kFinished:
      case DownloadState::kFailed:
      case DownloadState::kStopped:
        return view_;  // the result is on its way; the last line stays
    }
    if (view_.phase == FetchPhase::kTransferring) rate_.Add(now, done);
    view_.done = done;
    view_.total = sized ? p.size : -1;
    view_.rate = rate_.Rate();
    view_.connections = manager_->RunningWorkers();
    view_.attempt = manager_->ReadNotes().attempts + 1;  // the attempt after the pause
    view_.attempts = CDownloadManager::kAttempts;
    if (view_.phase == FetchPhase::kTransferring && done > 0) last_done_ = done;
    return view_;
  }
  // Bytes of the file in when the transfer was last seen; -1 before.
  int64_t last_done() const { return last_done_; }

 private:
  std::shared_ptr<CDownloadManager> manager_;
  ProgressView view_;
  RateMeter rate_;
  int64_t last_done_ = -1;
};

// Why AddTask refused the URL, as far as it can be told without the engine.
std::string NotStartedReason(const std::string& url) {
  std::wstring decoded = UrlDecode(platform::Utf8ToWideString(url));
  UrlParts parts;
  if (HasControlCharacters(decoded)) return "the URL holds control characters";
  if (decoded.size() > kMaxDecodedUrl) return "the URL is longer than " + std::to_string(kMaxDecodedUrl) + " characters";
  if (!ReadUrl(decoded, &parts)) return "'" + url + "' is not a URL with a host and a path (http://host[:port]/path)";
  return "the engine refused the task";
}

bool FileExists(const std::string& path, int64_t* size = nullptr) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (size) *size = st.st_size;
  return true;
}

void SayError(const std::string& text) { std::fprintf(stderr, "qiv-fetch: %s\n", text.c_str()); }

// What a stop leaves behind, in words.
std::string StoppedText(const std::string& partial, const DownloadNotes& notes, int64_t done) {
  if (!FileExists(partial)) return "stopped before any data was kept";
  if (!notes.ranges) {
    return "stopped; the server does not serve byte ranges, so the next run starts over";
  }
  std::string kept = done >= 0 && notes.size > 0 ? FormatBytes(done) + " of " + FormatBytes(notes.size) + " kept"
                                                 : "what has arrived is kept";
  return "stopped; " + kept + " in \"" + partial + "\"; the same command continues from there";
}

std::string CurrentFolder() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

int Fetch(const FetchOptions& o) {
  StartProgramLog(L"qvFetch.log");
  CDownloadManager::SetDefaultSegments(o.connections);
  CDownloadManager::SetSyncRecord(o.sync);
  // The engine's pause between attempts is adjustable for its tests; the
  // tool lets its user choose it the same way.
  if (o.retry_pause_ms >= 0) CDownloadManager::SetRetryPauseForTesting(o.retry_pause_ms);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESETHAND;  // a second signal ends the program at once
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  const std::string folder = o.dir.empty() ? CurrentFolder() : o.dir;
  Screen screen(tty);
  Owner owner;
  Clock::time_point began = Clock::now();
  int code;
  std::vector<std::string> closing;  // what is said after the engine is gone
  bool closing_is_error = false;
  {
    ns_VDL::DownloaderManager engine;
    engine.SetCallBack(&owner);
    std::wstring wurl = platform::Utf8ToWideString(o.url);
    std::wstring wdir = platform::Utf8ToWideString(folder);
    std::wstring wname = platform::Utf8ToWideString(o.name);
    std::wstring wmd5 = platform::Utf8ToWideString(o.md5);
    std::wstring wversion = platform::Utf8ToWideString(o.file_version);
    int added = engine.AddTask(wurl.c_str(), wdir.c_str(), o.name.empty() ? nullptr : wname.c_str(), o.task_id,
                               o.file_version.empty() ? nullptr : wversion.c_str(),
                               o.md5.empty() ? nullptr : wmd5.c_str(), o.force);
    if (added < 0) {
      SayError("the download could not start: " + NotStartedReason(o.url));
      return kExitNotStarted;
    }
    std::shared_ptr<CDownloadManager> manager = engine.TaskManagerOf(o.task_id);
    Watch watch(manager, o.url);
    const auto tick = std::chrono::milliseconds(tty ? 200 : 250);
    bool stopped = false;
    screen.Show(watch.Sample());
    for (;;) {
      code = owner.WaitResult(tick);
      if (code >= 0) break;
      if (g_signal.load()) {
        screen.Clear();
        SayError("stopping; what has arrived is kept (Ctrl-C again quits at once)");
        engine.StopTask(o.task_id);
        code = 13;
        stopped = true;
        break;
      }
      screen.Show(watch.Sample());
    }
    screen.Clear();
    DownloadNotes notes = manager ? manager->ReadNotes() : DownloadNotes();
    std::string target = manager ? platform::WideToUtf8String(manager->GetTargetPath()) : std::string();
    if (stopped) {
      closing.push_back(StoppedText(target.empty() ? "" : target + ".~P2S", notes, watch.last_done()));
      closing_is_error = true;
    } else if (code == 0) {
      FetchSummary s;
      s.target = target;
      FileExists(target, &s.size);
      s.fetched = manager ? manager->ProgressSnapshot().bytes_written : 0;
      s.resumed = notes.resumed_bytes;
      s.seconds = std::chrono::duration<double>(Clock::now() - began).count();
      s.connections = owner.ConnectionsUsed();
      s.present = s.fetched == 0 && s.resumed == 0 && s.size > 0;
      closing.push_back(SummaryLine(s));
    } else {
      FailureContext context;
      context.md5_list = o.md5;
      context.folder = folder;
      context.done = watch.last_done();
      closing = FailureLines(code, notes, context);
      closing_is_error = true;
    }
  }
  // The engine is gone: the log can be closed now, under the name it keeps.
  if (closing_is_error && code != 13) {
    if (simpleLog* log = ProgramLog()) closing.push_back("details: the engine's log, " + log->BackupName());
  }
  EndProgramLog();
  for (const std::string& line : closing) {
    if (closing_is_error) {
      SayError(line);
    } else {
      std::printf("%s\n", line.c_str());
    }
  }
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitLocale();
  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedArgs parsed = ParseFetchArgs(args);
  switch (parsed.command) {
    case FetchCommand::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case FetchCommand::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case FetchCommand::kUsageError:
      if (args.empty()) {
        std::fputs(UsageText().c_str(), stderr);
      } else {
        SayError(parsed.error);
        std::fputs("Try 'qiv-fetch --help' for more information.\n", stderr);
      }
      return kExitUsage;
    case FetchCommand::kFetch:
      break;
  }
  return Fetch(parsed.options);
}
