/*
 * Lets windows be found and reached across the same user's processes through a shared folder of
 * entry files and one Unix socket per process. PublishWindow records a window in g_published,
 * starts the single listener thread and writes the window's entry file; FindWindow, IsWindow and
 * PublishedClassName read entries back and delete stale ones. PostWindowMessage, SendCopyData and
 * BringWindowForward act directly when the handle belongs to this process. Otherwise they send one
 * RequestHeader plus payload to the owner's socket, where ServeConnection checks the peer and
 * Serve runs the work before one Reply goes back. g_mutex guards g_published and g_listening
 * together.
 */
#include "platform/win/window_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/win/window.h"

namespace platform {

namespace {

// ServeConnection returns without answering when a request's first field differs from this, and
// Request fails on a reply whose first field is not kReplyMagic.
constexpr uint32_t kMagic = 0x57564951;  // "QIVW"
constexpr uint32_t kReplyMagic = 0x52564951;
// Largest payload either side accepts (1u << 20 = 1048576 bytes): SendCopyData refuses more before
// connecting, and ServeConnection refuses more before allocating the buffer.
constexpr uint32_t kMaxPayload = 1u << 20;
enum Kind : uint32_t { kPost = 1, kCopyData = 2, kForward = 3 };

// Sent raw over the socket, so both ends rely on this exact layout, which the static_assert pins
// at 48 bytes; target and from carry handles as 32-bit values, size counts the payload bytes after
// the header, data is the COPYDATASTRUCT tag, and wparam and lparam are read only for kPost.
struct RequestHeader {
  uint32_t magic = kMagic;
  uint32_t kind = 0;
  uint32_t target = 0;
  uint32_t from = 0;
  uint32_t message = 0;
  uint32_t size = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  uint64_t data = 0;
};
static_assert(sizeof(RequestHeader) == 48);

// ok is nonzero when the owning side did the work; result carries SendMessage's answer for
// kCopyData and stays 0 for the other kinds.
struct Reply {
  uint32_t magic = kReplyMagic;
  uint32_t ok = 0;
  int64_t result = 0;
};
static_assert(sizeof(Reply) == 16);

// What FindWindow matches on: held in g_published for this process's windows and parsed from entry
// files for other processes.
struct Published {
  std::wstring class_name, title;
};

std::mutex g_mutex;  // guards the two below
std::map<HWND, Published> g_published;
bool g_listening = false;

// The name is the handle as 8 hex digits plus ".win", 12 characters in all, which is exactly the
// shape FindWindow filters for; handle 0x1a2b gives "00001a2b.win".
std::string EntryPath(HWND hwnd) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x.win", hwnd);
  return WindowDirectoryFolder() + name;
}

// One socket per process, named by pid ("4321.sock" for pid 4321); Request derives the pid from
// the handle with HandleProcessId.
std::string SocketPath(int pid) { return WindowDirectoryFolder() + std::to_string(pid) + ".sock"; }

// Signal 0 only tests existence; EPERM means the process exists but may not be signalled, so it
// counts as alive, and a pid of 0 or less counts as dead without calling kill.
bool ProcessAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Case is folded only when both characters are ASCII, so "Qiv" equals "QIV" while non-ASCII
// letters must match exactly; texts of different lengths never match.
bool SameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x < 128 && y < 128) {
      x = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(x)));
      y = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(y)));
    }
    if (x != y) return false;
  }
  return true;
}

// An empty class name or title acts as a wildcard, so two empty arguments match the first window
// examined.
bool Matches(const Published& p, std::wstring_view class_name, std::wstring_view title) {
  return (class_name.empty() || SameText(p.class_name, class_name)) && (title.empty() || SameText(p.title, title));
}

// Entries are parsed line by line, so a newline or carriage return inside a name becomes a space;
// otherwise the rest of the name would be read as a separate key line.
std::string OneLine(std::wstring_view text) {
  std::string s = WideToUtf8String(text);
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// Writes a pid-suffixed temporary beside the target and renames it over the target, so readers see
// the old or the new whole entry; mode 0600 keeps it readable only by the user, and on a short
// write or a failed close or rename the temporary is removed and false returned.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close is checked as well, and ok stays false when the write itself was short.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Reads another process's entry; false when missing or not well formed.
bool ReadEntry(const std::string& path, int* pid, Published* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The read loop stops once the text reaches 64 KiB, so at most one 1 KiB chunk past that limit
  // is taken from an oversized file.
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 64 * 1024) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Keys may come in any order and a repeated key overwrites the earlier value; title is optional,
  // but an entry without both pid and class is rejected.
  bool has_pid = false, has_class = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A final line without a newline still parses, because end falls back to the text's size.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (line.starts_with("pid=")) {
      *pid = std::atoi(std::string(line.substr(4)).c_str());
      has_pid = true;
    } else if (line.starts_with("class=")) {
      out->class_name = Utf8ToWideString(line.substr(6));
      has_class = true;
    } else if (line.starts_with("title=")) {
      out->title = Utf8ToWideString(line.substr(6));
    }
    pos = end + 1;
  }
  return has_pid && has_class;
}

// Loops because a stream read can return fewer bytes than asked; end of stream or any error,
// including a receive timeout set by SetTimeouts, fails the whole read.
bool ReadFull(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL makes a closed peer yield an error instead of a SIGPIPE that would end the process.
bool WriteFull(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Splits milliseconds into a timeval: 5000 gives 5 s and 0 us, 1500 gives 1 s and 500000 us; both
// directions get the limit, so a stalled peer makes ReadFull or WriteFull fail instead of
// blocking.
void SetTimeouts(int fd, uint32_t timeout_ms) {
  timeval tv{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Fails when the path plus its terminating zero does not fit sun_path, rather than truncating it
// to a different socket name.
bool SocketAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// ---- the owning side ----------------------------------------------------------------

bool IsPublishedHere(HWND hwnd) {
  // Only windows this process has published are served, so a request naming any other handle of
  // this process gets a failing reply.
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_published.count(hwnd) != 0;
}

// How long a served request waits for the window thread, independent of the sender's own timeout.
constexpr uint32_t kServeLimitMs = 10000;

// An unpublished target or an unknown kind returns the default Reply with ok 0.
Reply Serve(const RequestHeader& h, std::vector<uint8_t> payload) {
  Reply reply;
  HWND target = h.target;
  if (!IsPublishedHere(target)) return reply;
  switch (h.kind) {
    case kPost:
      reply.ok = PostMessage(target, h.message, static_cast<WPARAM>(h.wparam), static_cast<LPARAM>(h.lparam));
      break;
    case kCopyData: {
      // The job is shared: after a time-out the window thread may still run it.
      struct Job {
        std::vector<uint8_t> bytes;
        LRESULT result = 0;
      };
      auto job = std::make_shared<Job>();
      job->bytes = std::move(payload);
      uintptr_t data = static_cast<uintptr_t>(h.data);
      HWND from = h.from;
      bool done = RunOnWindowThread(
          target,
          [job, target, from, data] {
            // cds points into job->bytes, which stays alive as long as the lambda's copy of job,
            // so the pointer is valid for the whole SendMessage.
            COPYDATASTRUCT cds{data, static_cast<uint32_t>(job->bytes.size()), job->bytes.data()};
            job->result = SendMessage(target, WM_COPYDATA, from, reinterpret_cast<LPARAM>(&cds));
          },
          kServeLimitMs);
      // result is meaningful only when done is true; SendCopyData does not read it from a reply
      // with ok 0.
      reply.ok = done;
      reply.result = job->result;
      break;
    }
    case kForward:
      reply.ok = RunOnWindowThread(
          target,
          [target] {
            // A minimised window is restored and any other one just shown, then it is activated;
            // BringWindowForward does the same in-process.
            ShowWindow(target, IsIconic(target) ? SW_RESTORE : SW_SHOW);
            SetForegroundWindow(target);
          },
          kServeLimitMs);
      break;
    default: break;
  }
  return reply;
}

// A peer whose user id differs from this process's effective user id is dropped before any byte is
// read.
void ServeConnection(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
  // Five seconds per read or write, so a client that connects and sends nothing cannot hold the
  // listener thread, which serves one connection at a time, for longer.
  SetTimeouts(fd, 5000);
  RequestHeader h;
  // The size check comes before the vector is allocated, so a header claiming more than
  // kMaxPayload never causes an allocation.
  if (!ReadFull(fd, &h, sizeof h) || h.magic != kMagic || h.size > kMaxPayload) return;
  std::vector<uint8_t> payload(h.size);
  if (h.size && !ReadFull(fd, payload.data(), h.size)) return;
  Reply reply = Serve(h, std::move(payload));
  // The write's result is ignored; the sender treats a missing reply as failure.
  WriteFull(fd, &reply, sizeof reply);
}

// g_listening is set only after the socket is bound and listening and the thread is started, so
// after a failed attempt the next PublishWindow tries again.
void StartListener() {
  // Called with g_mutex held.
  if (g_listening) return;
  std::string path = SocketPath(::getpid());
  sockaddr_un addr;
  if (!SocketAddress(path, &addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(path.c_str());  // left by an earlier process with our id
  // A backlog of 16 lets connections wait while the thread is busy serving one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  // static so the detached thread object outlives this call.
  static Thread listener;
  listener.Start([fd] {
    for (;;) {
      // EINTR and ECONNABORTED only retry the accept; any other accept error ends the listener
      // thread.
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ServeConnection(c);
      ::close(c);
    }
  });
  listener.Detach();
  g_listening = true;
}

// ---- the asking side --------------------------------------------------------------------

bool Request(const RequestHeader& h, const void* payload, uint32_t timeout_ms, Reply* reply) {
  // The owner's pid comes from the handle itself, so no entry file is read; if that process has no
  // listener the connect fails.
  int pid = HandleProcessId(h.target);
  sockaddr_un addr;
  if (!SocketAddress(SocketPath(pid), &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SetTimeouts(fd, timeout_ms);
  // Steps run in order and stop at the first failure: connect, header, payload only when size is
  // nonzero, then a whole Reply whose magic must match; the socket is closed in every case.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && WriteFull(fd, &h, sizeof h) &&
            (h.size == 0 || WriteFull(fd, payload, h.size)) && ReadFull(fd, reply, sizeof *reply) &&
            reply->magic == kReplyMagic;
  ::close(fd);
  return ok;
}

// Decides, in each public call, between acting directly and going through the owner's socket.
bool IsOwnProcess(HWND hwnd) { return HandleProcessId(hwnd) == ::getpid(); }

}  // namespace

// The folder is created and set to mode 0700 only when the computed path differs from the last one
// made, so a changed RuntimeFolder gets its own folder; made_mutex serialises this across threads.
std::string WindowDirectoryFolder() {
  std::string folder = RuntimeFolder() + "qiv-windows/";
  static std::mutex made_mutex;
  static std::string made;
  std::lock_guard<std::mutex> lock(made_mutex);
  if (made != folder) {
    MakeFolders(folder);
    ::chmod(folder.c_str(), 0700);
    made = folder;
  }
  return folder;
}

// The map entry is updated and the listener started before the file is written, so a peer that
// finds the entry can already be served; the result reports only the file write, and the map entry
// stays even when that fails.
bool PublishWindow(HWND hwnd, std::wstring_view class_name, std::wstring_view title) {
  std::string text = "pid=" + std::to_string(::getpid()) + "\nclass=" + OneLine(class_name) +
                     "\ntitle=" + OneLine(title) + "\n";
  std::lock_guard<std::mutex> lock(g_mutex);
  g_published[hwnd] = Published{std::wstring(class_name), std::wstring(title)};
  StartListener();
  return WriteFileAtomically(EntryPath(hwnd), text);
}

// The entry file is deleted only when this process had the window in its map.
void UnpublishWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_published.erase(hwnd)) ::unlink(EntryPath(hwnd).c_str());
}

// This process's windows are checked first from memory; for the rest, names are collected and the
// directory closed before any entry is read.
HWND FindWindow(std::wstring_view class_name, std::wstring_view title) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [h, p] : g_published) {
      if (Matches(p, class_name, title)) return h;
    }
  }
  std::string folder = WindowDirectoryFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() == 12 && name.ends_with(".win")) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    // The first 8 hex digits turn back into the handle; a name that parses to 0 is skipped, as are
    // this process's own entries, already covered by the map.
    HWND h = static_cast<HWND>(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16));
    if (!h || IsOwnProcess(h)) continue;
    int pid = 0;
    Published p;
    if (!ReadEntry(folder + name, &pid, &p)) continue;
    // An entry whose pid disagrees with the pid in its handle, or whose process is gone, is
    // deleted so later lookups do not read it again.
    if (pid != HandleProcessId(h) || !ProcessAlive(pid)) {
      ::unlink((folder + name).c_str());  // stale
      continue;
    }
    if (Matches(p, class_name, title)) return h;
  }
  return 0;
}

// Own handles are checked against live window records; other handles need a readable entry whose
// pid agrees with the handle and a running process.
bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  if (IsOwnProcess(hwnd)) return IsWindowHandle(hwnd);
  int pid = 0;
  Published p;
  return ReadEntry(EntryPath(hwnd), &pid, &p) && pid == HandleProcessId(hwnd) && ProcessAlive(pid);
}

std::wstring PublishedClassName(HWND hwnd) {
  if (!hwnd) return std::wstring();
  int pid = 0;
  Published p;
  // This process's windows need an entry file too, so one that is not published gives an empty
  // name.
  if (!ReadEntry(EntryPath(hwnd), &pid, &p) || pid != HandleProcessId(hwnd)) return std::wstring();
  // Liveness is tested against window records for own handles and by process existence for the
  // others.
  if (IsOwnProcess(hwnd) ? !IsWindowHandle(hwnd) : !ProcessAlive(pid)) return std::wstring();
  return p.class_name;
}

bool PostWindowMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeout_ms) {
  if (IsOwnProcess(hwnd)) return PostMessage(hwnd, message, wParam, lParam);
  RequestHeader h;
  h.kind = kPost;
  h.target = hwnd;
  h.message = message;
  h.wparam = wParam;
  h.lparam = lParam;
  Reply reply;
  // True only when the reply arrived within timeout_ms and the remote PostMessage succeeded.
  return Request(h, nullptr, timeout_ms, &reply) && reply.ok;
}

bool SendCopyData(HWND to, HWND from, uintptr_t data, const void* bytes, uint32_t size, uint32_t timeout_ms,
                  LRESULT* result) {
  // A nonzero size with null bytes is refused; size 0 with null bytes is allowed and sends no
  // payload.
  if (size > kMaxPayload || (size && !bytes)) return false;
  if (IsOwnProcess(to)) {
    // An own handle must still be a live window; after SendMessage the call reports success with
    // the procedure's answer.
    if (!IsWindowHandle(to)) return false;
    COPYDATASTRUCT cds{data, size, bytes};
    LRESULT r = SendMessage(to, WM_COPYDATA, from, reinterpret_cast<LPARAM>(&cds));
    if (result) *result = r;
    return true;
  }
  RequestHeader h;
  h.kind = kCopyData;
  h.target = to;
  h.from = from;
  h.size = size;
  h.data = data;
  Reply reply;
  // *result is written only on success, so on failure the caller's value is left unchanged.
  if (!Request(h, bytes, timeout_ms, &reply) || !reply.ok) return false;
  if (result) *result = static_cast<LRESULT>(reply.result);
  return true;
}

bool BringWindowForward(HWND hwnd, uint32_t timeout_ms) {
  if (IsOwnProcess(hwnd)) {
    return RunOnWindowThread(
        hwnd,
        [hwnd] {
          ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
          SetForegroundWindow(hwnd);
        },
        timeout_ms);
  }
  RequestHeader h;
  h.kind = kForward;
  h.target = hwnd;
  Reply reply;
  return Request(h, nullptr, timeout_ms, &reply) && reply.ok;
}

}  // namespace platform
