/*
 * Starts the programs and opens the pages the setup hands off to. RunInstaller opens an installer,
 * checks its digests on the open file, makes it executable, starts it elevated and waits for it
 * under a stop event and a time limit; RunExe is the same wait with neither. StartProduct and
 * StartCompanion start programs for the desktop user, and SetStartFields records the start time
 * and result for both. OpenJumpPages and OpenWebDownload pass only addresses that IsWebAddress
 * accepts to the desktop's default handler. StartEntry resolves StartupProduct to a download task,
 * which StartProduct and OpenWebDownload then use.
 */
#include "app/process_launch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cwctype>
#include <thread>
#include <vector>

#include "app/client_identity.h"
#include "app/env_probes.h"
#include "download/file_digest.h"
#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "support/simple_log.h"

namespace {

std::string Utf8(const std::wstring& w) { return platform::WideToUtf8String(w); }

// Strips spaces, tabs, CR and LF at both ends, and all-blank text gives an empty string. For
// example, "  ab \n" becomes "ab".
std::wstring Trimmed(const std::wstring& text) {
  size_t a = text.find_first_not_of(L" \t\r\n");
  if (a == std::wstring::npos) return std::wstring();
  size_t b = text.find_last_not_of(L" \t\r\n");
  return text.substr(a, b - a + 1);
}

std::wstring WithQuery(const std::wstring& url, const std::wstring& query) {
  return url + (url.find(L'?') == std::wstring::npos ? L"?" : L"&") + query;
}


// True when `md5` is one of the comma-separated digests (case ignored).
bool DigestListed(const std::wstring& md5, const std::wstring& digests) {
  size_t start = 0;
  // The loop runs while start <= size, so the piece after the last comma is visited too, and empty
  // pieces never match. Each entry is upper-cased before the comparison, so md5 must already be
  // upper case: with "abc, def" and md5 "DEF", the second entry matches.
  while (start <= digests.size()) {
    size_t comma = digests.find(L',', start);
    if (comma == std::wstring::npos) comma = digests.size();
    std::wstring entry = Trimmed(digests.substr(start, comma - start));
    for (wchar_t& c : entry) c = static_cast<wchar_t>(std::towupper(c));
    if (!entry.empty() && entry == md5) return true;
    start = comma + 1;
  }
  return false;
}

std::optional<DownloadTaskEntry> StartEntry(QivMgr& mgr) {
  return mgr.Task(static_cast<int>(env_probes::LeadingNumber(mgr.product.StartupProduct)));
}

// Shared by StartProduct and StartCompanion, so both report the same two fields.
void SetStartFields(int result) {
  TrackSetUInt(L"prodstarttime", static_cast<uint32_t>(platform::Now()));
  TrackSetInt(L"prodstartcode", result);
}

}  // namespace

InstallerRun RunInstaller(const std::wstring& path, const std::wstring& params, const platform::Event& stop,
                          uint32_t limit_ms, const AcceptedDigests& digests) {
  QLOG("[INFO] %d - RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].", platform::WideToAnsi(path).c_str(),
       platform::WideToAnsi(params).c_str(), 0, 1);
  const std::string file = Utf8(path);
  // Held open, read-only, until the installer has ended; it is what runs.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    QLOG("[ERROR] %d - RunExe failed!");
    return {-1, false};
  }
  // The digest is checked on the bytes that will run, not on a name that
  // could meanwhile name other bytes.
  const bool check_md5 = !digests.md5_list.empty() && digests.md5_list[0] != L',';
  const bool check_sha256 = !digests.sha256.empty();
  if (check_md5 || check_sha256) {
    // SHA-256 is computed only when one is expected; both digests come from the same open
    // descriptor.
    const FileDigests got = GetOpenFileDigests(fd, check_sha256 ? DigestSet::kMd5AndSha256 : DigestSet::kMd5);
    // An empty digest counts as a failed check, so nothing runs.
    if (check_md5 && (got.md5.empty() || !DigestListed(got.md5, digests.md5_list))) {
      QLOG("[ERROR] %d - RunExe, file md5 [%s] not accepted!", platform::WideToAnsi(got.md5).c_str());
      ::close(fd);
      return {-1, false};
    }
    if (check_sha256 && !SameDigest(got.sha256, digests.sha256)) {
      QLOG("[ERROR] %d - RunExe, file sha256 [%s] not accepted!", platform::WideToAnsi(got.sha256).c_str());
      ::close(fd);
      return {-1, false};
    }
  }
  // Saved by the download engine as a plain file: it runs once it may.
  if ((st.st_mode & 0111) != 0111) ::fchmod(fd, (st.st_mode & 07777) | 0755);

  std::vector<std::string> argv = {file};
  for (std::string& a : platform::SplitCommandLine(Utf8(params), false)) argv.push_back(std::move(a));
  platform::SpawnOptions options;
  options.hidden = false;  // shown normally
  platform::Process installer;
  const bool root = platform::IsAdministrator();
  const std::vector<std::string> command = platform::ElevatedArgv(argv, root);
  // Run as root directly: through the open file, under its own name.
  if (root) options.exec_path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  // A file that was just downloaded may still be open for writing for a
  // moment (the engine lets go of it as its task ends): such a start fails
  // with ETXTBSY and is tried again, for up to five seconds.
  bool running = installer.Start(command, options);
  // 100 tries at 50 ms each make the five seconds. Only ETXTBSY is retried, and a set stop event
  // ends the retries at once.
  for (int tries = 0; !running && installer.error() == ETXTBSY && tries < 100 && !stop.IsSet(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = installer.Start(command, options);
  }
  if (!running) {
    QLOG("[ERROR] %d - RunExe, start failed, err=[%d].", installer.error());
    ::close(fd);
    return {-1, false};
  }
  bool stopped = false;
  const uint64_t started = platform::TickCount64();
  // Waiting in 100 ms steps lets the stop event and the limit be checked between the steps. With
  // limit_ms 0, only the stop event ends the wait early; with limit_ms 60000, the installer is
  // terminated after 60 s and the answer is {-1, true}.
  while (!installer.Wait(100)) {
    bool over = limit_ms != 0 && platform::TickCount64() - started >= limit_ms;
    if (stop.IsSet() || over) {
      QLOG("[WARN] %d - RunExe, installer pid=[%d] stopped after [%u] ms.", static_cast<int>(installer.pid()),
           static_cast<unsigned>(platform::TickCount64() - started));
      installer.Terminate();
      stopped = true;
      break;
    }
  }
  ::close(fd);
  int code = stopped ? -1 : installer.exit_code();
  QLOG("[INFO] %d - RunExe ret=[%d].", code);
  return {code, stopped};
}

int RunExe(const std::wstring& path, const std::wstring& params) {
  platform::Event never;
  // An event that is never set, limit 0 and the default digests mean no early end and no digest
  // check.
  return RunInstaller(path, params, never, 0).code;
}

bool IsWebAddress(const std::wstring& text) {
  std::wstring t = Trimmed(text);
  if (t.compare(0, 7, L"http://") == 0 && t.size() > 7) return true;
  return text.compare(0, 8, L"https://") == 0 && t.size() > 8;
}

std::wstring TrackingQuery(const std::wstring& client_sign, const std::wstring& product_id, int64_t now) {
  // For example, ("abc", "7", 100) gives "client_sign=abc&m_nProductID=7&installtime=100". The
  // values are inserted exactly as given.
  return L"client_sign=" + client_sign + L"&m_nProductID=" + product_id + L"&installtime=" + std::to_wstring(now);
}

std::optional<int> StartProduct(QivMgr& mgr) {
  std::optional<DownloadTaskEntry> entry = StartEntry(mgr);
  if (!entry) return std::nullopt;
  std::vector<std::string> argv = {Utf8(entry->exe_path)};
  for (std::string& a : platform::SplitCommandLine(Utf8(entry->start_args), false)) argv.push_back(std::move(a));
  int result = platform::ShellStartForUser(argv, Utf8(entry->install_folder));
  QLOG("[INFO] %d - startup ret=[%d]:\n product=[%s] \n arg=[%s] \n dir=[%s]", result, platform::WideToAnsi(entry->exe_path).c_str(),
       platform::WideToAnsi(entry->start_args).c_str(), platform::WideToAnsi(entry->install_folder).c_str());
  SetStartFields(result);
  return result;
}

bool OpenJumpPages(QivMgr& mgr) {
  const std::wstring query = TrackingQuery(GetClientSign(mgr.product.ProductBrand), mgr.product.ProductID,
                                           platform::Now());
  // The server's Url_Jump, when it is non-empty, replaces the product's.
  const std::wstring jump = mgr.server.Url_Jump.empty() ? mgr.product.Url_Jump : mgr.server.Url_Jump;
  bool any_opened = false;
  size_t start = 0;
  while (start <= jump.size()) {
    size_t end = jump.find(L';', start);
    if (end == std::wstring::npos) end = jump.size();
    std::wstring page = Trimmed(jump.substr(start, end - start));
    start = end + 1;
    if (page.empty()) continue;
    if (!IsWebAddress(page)) {
      QLOG("[WARN] %d - jump url=[%s] is invalid.", platform::WideToAnsi(page).c_str());
      continue;
    }
    std::wstring url = WithQuery(page, query);
    int ret = platform::ShellOpenUrl(Utf8(url));
    QLOG("[INFO] %d - jump url=[%s], ret=[%d].", platform::WideToAnsi(url).c_str(), ret);
    // A page counts as opened whatever the shell returned for it.
    any_opened = true;
  }
  const std::wstring& thanks = mgr.thanks_url;
  // Without a thank-you address the answer is false, even when jump pages were opened.
  if (thanks.empty()) return false;
  if (!IsWebAddress(thanks)) {
    QLOG("[WARN] %d - thanks url=[%s] is invalid.", platform::WideToAnsi(thanks).c_str());
    return false;
  }
  // The pause happens only when at least one jump page was handed to the desktop.
  if (any_opened) std::this_thread::sleep_for(std::chrono::milliseconds(280));
  std::wstring url = WithQuery(thanks, query);
  int ret = platform::ShellOpenUrl(Utf8(url));
  QLOG("[INFO] %d - thanks url=[%s], ret=[%d].", platform::WideToAnsi(url).c_str(), ret);
  TrackSetUInt(L"installpageopentime", static_cast<uint32_t>(platform::Now()));
  TrackSetInt(L"installpageopencode", ret);
  // Only a result above 32 counts as the thank-you page being opened.
  return ret > 32;
}

bool OpenWebDownload(QivMgr& mgr) {
  std::optional<DownloadTaskEntry> entry = StartEntry(mgr);
  // A missing start entry is not a failure here, so the caller gets true.
  if (!entry) return true;
  std::wstring url = entry->url;
  for (size_t at = url.find(L"cbs_down"); at != std::wstring::npos; at = url.find(L"cbs_down", at + 5)) {
    url.replace(at, 8, L"retry");
  }
  if (!IsWebAddress(url)) {
    QLOG("[WARN] %d - web download url=[%s] is invalid.", platform::WideToAnsi(url).c_str());
    return false;
  }
  int ret = platform::ShellOpenUrl(Utf8(url));
  QLOG("[INFO] %d - web download url=[%s], ret=[%d].", platform::WideToAnsi(url).c_str(), ret);
  TrackSetString(L"browserdown", L"1");
  return ret > 31;
}

int StartCompanion() {
  const std::wstring path = GetCompanionPath();
  const std::wstring arg = L"-startmodel:floatmode";
  // The companion gets no working folder, unlike StartProduct, which uses the entry's install
  // folder.
  int result = platform::ShellStartForUser({Utf8(path), Utf8(arg)}, std::string());
  QLOG("[INFO] %d - startup vtr ret=[%d]:\n product=[%s] \n arg=[%s]", result, platform::WideToAnsi(path).c_str(), platform::WideToAnsi(arg).c_str());
  SetStartFields(result);
  return result;
}
