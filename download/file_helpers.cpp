/*
 * Provides the file-system helpers of the download engine on POSIX: creating a file with its size
 * reserved, taking a locked partial file, cleaning and splitting wide paths and names, complete
 * pread and pwrite loops, and stopping a thread with a timeout. Wide paths are converted to narrow
 * text before each system call. A partial file is opened without following links, checked to be
 * regular, locked with flock, then checked to still sit at its path; its destructor closes the
 * descriptor, which releases the lock. SanitizePath underlies CleanFileName and
 * EnsureTrailingSeparator, and SplitPathName runs SplitPath and then SplitExtension.
 */
#include "download/file_helpers.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/simple_log.h"
#include "platform/text/text.h"

namespace {
// stat follows links, so a link to a folder counts as a folder; an empty path never does.
bool IsFolder(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(platform::WideToAnsi(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
}  // namespace

int CreateSizedFile(const std::wstring& path, int64_t size) {
  if (path.empty()) return 3;
  std::string name = platform::WideToAnsi(path);
  const char* n = name.c_str();
  // An earlier file is removed so the exclusive create below makes a fresh one. ENOENT is the
  // usual case; other errors are only logged, and creation is still tried.
  if (::unlink(n) != 0 && errno != ENOENT) {
    QLOG("[WARN] %d - before create, delete file=[%s], error=[%d].", n, errno);
  }
  // O_EXCL fails with EEXIST when something is still or again at the name. Only then is the
  // existing file opened for writing, without O_CREAT.
  int fd = ::open(n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  int err = fd < 0 ? errno : 0;
  QLOG("[INFO] %d - create file=[%s], hFile=[%d], error=[%d].", n, fd, err);
  if (fd < 0) {
    if (err != EEXIST) {
      ::unlink(n);
      return 1;
    }
    fd = ::open(n, O_WRONLY | O_CLOEXEC);
    QLOG("[INFO] %d - open file=[%s] for write, hFile=[%d], error=[%d].", n, fd, fd < 0 ? errno : 0);
    if (fd < 0) {
      ::unlink(n);
      return 1;
    }
  }
  // ResizeOpenFile cuts any old contents to 0 first. On any failure the name is unlinked, so no
  // file remains.
  int result = ResizeOpenFile(fd, size);
  ::close(fd);
  if (result != 0) ::unlink(n);
  return result;
}

int ResizeOpenFile(int fd, int64_t size) {
  if (::ftruncate(fd, 0) != 0) return 1;
  // A size of 0 or below leaves an empty file and counts as done.
  if (size <= 0) return 0;
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) != static_cast<off_t>(size)) return 1;
  // Either call failing, for example with ENOSPC on a full disk, returns 2.
  if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0 || ::ftruncate(fd, size) != 0) return 2;
  return 0;
}

PartialFile::Open PartialFile::Take(const std::string& path, std::shared_ptr<PartialFile>* file) {
  // Three tries: a try is repeated after a link at the path was removed, or when the path no
  // longer names the locked file. After the third, the result is kFailed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_CREAT makes the file when it is missing. O_NOFOLLOW turns a link at the path into ELOOP.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ELOOP) {
      // A symbolic link where the partial file belongs: removed, never followed.
      QLOG("[WARN] %d - partial file=[%s] is a link, removed.", path.c_str());
      ::unlink(path.c_str());
      continue;
    }
    if (fd < 0) return Open::kFailed;
    // From here the descriptor belongs to taken, so each early return closes it through the
    // destructor.
    std::shared_ptr<PartialFile> taken(new PartialFile(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Open::kFailed;
    // LOCK_NB makes a lock held by another download return kBusy at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Open::kBusy : Open::kFailed;
    // The lock holds the file that was open; the path may have moved on
    // meanwhile (the holder before renamed or removed it).
    if (!taken->StillAt(path)) continue;
    *file = std::move(taken);
    return Open::kOk;
  }
  return Open::kFailed;
}

PartialFile::~PartialFile() { ::close(fd_); }

int64_t PartialFile::Size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool PartialFile::StillAt(const std::string& path) const {
  struct stat open_file {}, named {};
  // The open file and the name are compared by device and inode. lstat is used so that a link at
  // the path does not count as the file.
  return ::fstat(fd_, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

std::wstring CleanFileName(const std::wstring& name) {
  std::wstring clean = SanitizePath(name, true);
  for (wchar_t& c : clean) {
    if (c < 0x20 || c == 0x7F) c = L'_';
  }
  // Each search starts again from the front, so "...." becomes "__" and "..." becomes "_.".
  // Afterwards no ".." remains, so only "." or an empty text is all dots.
  for (size_t at; (at = clean.find(L"..")) != std::wstring::npos;) clean.replace(at, 2, L"_");
  if (clean.find_first_not_of(L'.') == std::wstring::npos) return std::wstring();
  return clean;
}

std::wstring FitFileName(const std::wstring& name, size_t suffix_bytes) {
  const size_t limit = 255 - suffix_bytes;
  auto bytes = [](const std::wstring& text) { return platform::WideToUtf8String(text).size(); };
  if (bytes(name) <= limit) return name;
  std::wstring base = name, ext;
  size_t dot = name.rfind(L'.');
  // A dot counts as the start of an extension only within the last 16 characters, dot included.
  // The base then loses one character at a time, measured in UTF-8 bytes, until base plus
  // extension fit.
  if (dot != std::wstring::npos && name.size() - dot <= 16) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  while (!base.empty() && bytes(base) + bytes(ext) > limit) base.pop_back();
  // When the base is used up, the extension alone is cut to the limit.
  return base.empty() ? base + ext.substr(0, limit) : base + ext;
}

// For example "C:\a:b\" keeps the tail "\" and the head "C:\", and becomes "C:\a_b\".
std::wstring SanitizePath(const std::wstring& text, bool whole_name) {
  std::wstring head, body = text, tail;
  if (whole_name) {
    for (wchar_t& c : body) {
      if (IsSeparator(c)) c = L'_';
    }
  } else {
    if (!body.empty() && IsSeparator(body.back())) {
      tail = body.substr(body.size() - 1);
      body.pop_back();
    }
    if (body.size() >= 2 && IsAsciiLetter(body[0]) && body[1] == L':') {
      head = body.substr(0, 2);
      body.erase(0, 2);
    }
    if (!body.empty() && IsSeparator(body[0])) {
      head += body[0];
      body.erase(0, 1);
    }
  }
  for (wchar_t& c : body) {
    if (c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|') c = L'_';
  }
  return head + body + tail;
}

void EnsureTrailingSeparator(std::wstring& folder, wchar_t separator) {
  std::wstring result = folder;
  if (result.empty() || result.back() != separator) result += separator;
  // The work is done on a copy: for a 259-character folder without a separator, the result has 260
  // characters and folder stays as it was.
  result = SanitizePath(result, false);
  if (result.size() >= kMaxPathChars) return;
  folder = result;
}

bool SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  // The separator is '/' when the path has one, otherwise '\'. In "a\b/c" the split falls at the
  // '/'.
  wchar_t sep = path.find(L'/') != std::wstring::npos ? L'/' : L'\\';
  std::wstring f, n;
  // An existing folder is all folder, and its name is empty.
  if (IsFolder(path)) {
    f = path;
    if (f.empty() || f.back() != sep) f += sep;
    f = SanitizePath(f, false);
  } else {
    size_t last = path.rfind(sep);
    if (last == std::wstring::npos) {
      n = path;
    } else {
      f = path.substr(0, last + 1);
      n = path.substr(last + 1);
    }
  }
  // Only the folder part is held to the limit; the name may be of any length.
  if (f.size() >= kMaxPathChars) return false;
  if (folder) *folder = f;
  if (name) *name = n;
  return true;
}

bool SplitExtension(const std::wstring& file_name, std::wstring* base, std::wstring* extension) {
  size_t dot = file_name.rfind(L'.');
  std::wstring b = file_name, e;
  if (dot != std::wstring::npos) {
    b = file_name.substr(0, dot);
    // The extension stops at the first character that is not a letter or digit, or at 255
    // characters. "file.tar.gz" gives "file.tar" and "gz"; "a.b-c" gives "a" and "b", and "-c" is
    // in neither.
    for (size_t i = dot + 1; i < file_name.size() && e.size() < 255; ++i) {
      wchar_t c = file_name[i];
      if (!(IsAsciiLetter(c) || (c >= L'0' && c <= L'9'))) break;
      e += c;
    }
  }
  if (b.size() >= kMaxPathChars) return false;
  if (base) *base = b;
  if (extension) *extension = e;
  return true;
}

bool SplitPathName(const std::wstring& path, std::wstring* folder, std::wstring* base, std::wstring* extension) {
  std::wstring name;
  if (!SplitPath(path, folder, &name)) return false;
  return SplitExtension(name, base, extension);
}

namespace {
// Repeats `io` (pread or pwrite) until all of `size` bytes moved.
template <typename Io, typename Bytes>
bool WholeIo(Io io, int fd, Bytes* p, size_t size, int64_t offset) {
  // EINTR repeats the same call. A return of 0 (the end of the file, for reads) or an error gives
  // false. A partial transfer moves the pointer and the offset on by the bytes done.
  while (size > 0) {
    ssize_t n = io(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}
}  // namespace

bool PreadAll(int fd, void* buffer, size_t size, int64_t offset) {
  return WholeIo(::pread, fd, static_cast<char*>(buffer), size, offset);
}

bool PwriteAll(int fd, const void* buffer, size_t size, int64_t offset) {
  return WholeIo(::pwrite, fd, static_cast<const char*>(buffer), size, offset);
}

// A null thread or a join within the timeout gives 1. Otherwise the thread is detached and the
// result is 0.
int StopThread(platform::Thread* thread, uint32_t timeout_ms) {
  if (!thread) return 1;
  if (thread->Join(timeout_ms)) return 1;
  thread->Detach();
  return 0;
}
