/*
 * Works out the folders the program uses from environment variables with fallbacks, and gives file
 * and folder helpers that refuse what the effective user does not own, check that folders are
 * writable only by root, and list block-device mounts and free space. Folder results end with "/"
 * so callers can append names; QIV_SYSROOT, when set, moves the shared folder and the drive list
 * under another root. OwnRuntimeFolder and OwnCacheFolder accept a location only when IsOwnFolder
 * confirms it, so TempFolder and RuntimeFolder fall back step by step. FixedDrives reads
 * /proc/self/mounts through ReadMounts and its octal unescaping.
 */
#include "platform/paths/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {
// An unset variable and an empty one both give an empty string.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string OwnRuntimeFolder() {
  std::string r = Env("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR only when it is a folder owned by this user; otherwise empty, and callers fall
  // back.
  return IsOwnFolder(r) ? WithTrailingSlash(r) : std::string();
}

std::string OwnCacheFolder() {
  std::string c = Env("XDG_CACHE_HOME");
  if (c.empty()) {
    std::string home = Env("HOME");
    // No XDG_CACHE_HOME and no HOME: no cache folder.
    if (home.empty()) return std::string();
    c = WithTrailingSlash(home) + ".cache";
  }
  ::mkdir(c.c_str(), 0700);  // an existing one is kept as it is
  return IsOwnFolder(c) ? WithTrailingSlash(c) : std::string();
}
}  // namespace

std::string WithTrailingSlash(std::string folder) {
  // An empty string stays empty rather than becoming "/".
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string Sysroot() {
  std::string root = Env("QIV_SYSROOT");
  // Unset or empty: the real root.
  if (root.empty()) return "/";
  return WithTrailingSlash(root);
}

// Order: TMPDIR as given without checks, the user's own runtime folder, the user's own cache
// folder, then /tmp/.
std::string TempFolder() {
  std::string t = Env("TMPDIR");
  if (!t.empty()) return WithTrailingSlash(t);
  std::string own = OwnRuntimeFolder();
  if (own.empty()) own = OwnCacheFolder();
  return own.empty() ? std::string("/tmp/") : own;
}

std::string SharedDocumentsFolder() { return Sysroot() + "var/lib/"; }

std::string HomeFolder() {
  std::string h = Env("HOME");
  if (h.empty()) {
    // Without HOME, the password entry of the effective user; no entry or no home gives "/".
    if (const passwd* pw = getpwuid(geteuid())) h = pw->pw_dir ? pw->pw_dir : "";
  }
  return h.empty() ? std::string("/") : WithTrailingSlash(h);
}

std::string UserConfigFolder() {
  std::string c = Env("XDG_CONFIG_HOME");
  return c.empty() ? HomeFolder() + ".config/" : WithTrailingSlash(c);
}

std::string RuntimeFolder() {
  std::string r = OwnRuntimeFolder();
  // The own runtime folder, else TempFolder's chain, which tries the runtime folder again first.
  return r.empty() ? TempFolder() : r;
}

std::string DesktopFolder() {
  std::string d = Env("XDG_DESKTOP_DIR");
  if (!d.empty()) return WithTrailingSlash(d);
  // The user-dirs file holds a line XDG_DESKTOP_DIR="$HOME/Desktop".
  std::ifstream in(UserConfigFolder() + "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=\"";
  while (std::getline(in, line)) {
    // Only lines starting exactly with the key; the first one giving a non-empty value wins.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(key.size());
    if (!v.empty() && v.back() == '"') v.pop_back();
    // Only a leading "$HOME/" is expanded: "$HOME/Desktop" with HOME "/home/u" gives
    // "/home/u/Desktop/".
    if (v.compare(0, 6, "$HOME/") == 0) v = HomeFolder() + v.substr(6);
    if (!v.empty()) return WithTrailingSlash(v);
  }
  // No variable, file or usable line: "Desktop/" in the home folder.
  return HomeFolder() + "Desktop/";
}

std::string OwnExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminating zero, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path;
  size_t pos = 0;
  // Each pass makes the prefix up to the next "/" after pos: "/a/b" makes "/a" then "/a/b"; "a/b/"
  // makes "a", "a/b", "a/b/". An existing one (EEXIST) is passed over.
  while (pos != std::string::npos) {
    size_t next = folder.find('/', pos + 1);
    path = folder.substr(0, next);
    if (!path.empty() && path != "/") {
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    pos = next;
  }
  // EEXIST also comes from a file of that name, so the final stat checks that a folder is really
  // there.
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsOwnFolder(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st;
  // stat follows links, so this checks the folder reached.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::string last = folder;
  while (last.size() > 1 && last.back() == '/') last.pop_back();
  return ::lstat(last.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int OpenOwnFile(const std::string& path, int flags, unsigned mode) {
  const bool truncate = flags & O_TRUNC;
  // O_TRUNC is held back until the file is checked, so a refused file is never emptied; O_NOFOLLOW
  // refuses a final symbolic link, and O_NONBLOCK keeps the open of a FIFO from waiting for its
  // other end.
  int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A folder opened for writing, a FIFO without reader opened for writing,
    // a device without device: not a regular file either way.
    if (errno == EISDIR || errno == ENXIO) errno = EINVAL;
    return -1;
  }
  struct stat st;
  int refused = 0;
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refused = EINVAL;
  } else if (st.st_uid != ::geteuid() || st.st_nlink != 1) {
    refused = EPERM;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd, 0) != 0)) {
    refused = errno;
  }
  if (refused) {
    ::close(fd);
    // The refusal's errno is restored after close(), which may change it.
    errno = refused;
    return -1;
  }
  return fd;
}

bool WriteFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    // An interrupted write is retried; a write of 0 bytes counts as a failure so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadOwnFile(const std::string& path, uint64_t max_bytes, std::string* bytes) {
  // Cleared first, and again on failure, so bytes is empty unless the whole file was read.
  bytes->clear();
  int fd = OpenOwnFile(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    err = EFBIG;
  } else {
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      // A file that grows while it is read is held to the same cap.
      if (bytes->size() + static_cast<size_t>(n) > max_bytes) {
        err = EFBIG;
        break;
      }
      bytes->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (err) {
    bytes->clear();
    errno = err;
    return false;
  }
  return true;
}

namespace {

// /proc/self/mounts writes blanks, tabs, line feeds and backslashes in its
// fields as octal escapes ("\\040").
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    // Only a backslash followed by three octal digits is decoded: "\040" gives 0*64 + 4*8 + 0 =
    // 32, a blank. Anything else is copied as it is.
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Mount point (ending with "/") -> whether its file system is on a block
// device; a later line for the same mount point hides an earlier one.
std::map<std::string, bool> ReadMounts() {
  std::map<std::string, bool> mounts;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, point;
    if (!(fields >> source >> point)) continue;
    source = UnescapeMountField(source);
    point = WithTrailingSlash(UnescapeMountField(point));
    // A source under /dev/ counts as a block device; any other source does not.
    mounts[point] = source.compare(0, 5, "/dev/") == 0;
  }
  return mounts;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  // A plain prefix test; as both end with "/", "/srvx/" is not below "/srv/", while a folder is
  // below itself.
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

bool RootOnlyFolders(const std::string& top, const std::string& folder, std::string* why) {
  auto fail = [&](const std::string& path, const std::string& reason) {
    if (why) *why = path + " " + reason;
    return false;
  };
  auto with_slash = [](std::string p) {
    if (p.empty() || p.back() != '/') p.push_back('/');
    return p;
  };
  const std::string base = with_slash(top), target = with_slash(folder);
  // Example: top "/opt" and folder "/opt/qiv/data" give base "/opt/" and target "/opt/qiv/data/";
  // a target outside base is refused.
  if (target.compare(0, base.size(), base) != 0) return fail(target, "is not below " + base);
  // `top`, then each deeper folder of `folder` in turn.
  std::vector<std::string> chain = {base};
  // Continuing the example the chain is "/opt/", "/opt/qiv/", "/opt/qiv/data/"; an empty component
  // from "//" adds no entry.
  for (size_t at = base.size(); at < target.size();) {
    size_t slash = target.find('/', at);
    if (slash == at) {  // "//"
      ++at;
      continue;
    }
    chain.push_back(target.substr(0, slash + 1));
    at = slash + 1;
  }
  // Each folder must exist, not be a link, belong to uid 0 and not be writable by group or others;
  // the first missing one below top ends the check with success, leaving deeper ones unchecked.
  for (size_t i = 0; i < chain.size(); ++i) {
    std::string path = chain[i];
    if (path.size() > 1) path.pop_back();  // lstat the folder itself, not what a link names
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT && i > 0) return true;  // made later, by root
      return fail(chain[i], std::string("cannot be examined: ") + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) return fail(chain[i], "is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return fail(chain[i], "is not a folder");
    if (st.st_uid != 0) return fail(chain[i], "belongs to user " + std::to_string(st.st_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      char mode[8];
      // The mode in four octal digits, as in "0775".
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return fail(chain[i], std::string("is writable by group or others (mode ") + mode + ")");
    }
  }
  return true;
}

std::vector<std::string> FixedDrives() {
  std::map<std::string, bool> mounts = ReadMounts();
  std::string root = "/";
  std::string sysroot = Sysroot();
  if (sysroot != "/") {
    char resolved[PATH_MAX];
    // realpath resolves links so the sysroot compares with mount points; if it fails the text is
    // used as given.
    root = WithTrailingSlash(::realpath(sysroot.c_str(), resolved) ? std::string(resolved) : sysroot);
  }
  std::vector<std::string> drives;
  if (root != "/") {
    // The file system holding the sysroot: the mount point nearest above it.
    std::string holder;
    for (const auto& [point, block] : mounts) {
      // The longest mount point that is a prefix of root: root "/srv/root/" with mounts "/" and
      // "/srv/" picks "/srv/".
      if (IsBelow(root, point) && point.size() > holder.size()) holder = point;
    }
    // The sysroot is listed itself only when that file system is on a block device.
    if (!holder.empty() && mounts[holder]) drives.push_back(root);
  }
  // Then every block-device mount at or below root, skipping one already listed; with root "/"
  // that is every block-device mount.
  for (const auto& [point, block] : mounts) {
    if (!block || !IsBelow(point, root)) continue;
    if (std::find(drives.begin(), drives.end(), point) == drives.end()) drives.push_back(point);
  }
  std::sort(drives.begin(), drives.end());
  return drives;
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
  std::string p = path;
  while (!p.empty()) {
    struct statvfs st;
    // Blocks available to an unprivileged user times the fragment size.
    if (::statvfs(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    // Any error other than a missing path or a non-folder component gives nullopt.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // The nearest existing parent.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Example: a missing "/data/new/file" tries "/data/new", then "/data"; a relative name with no
    // "/" gives nullopt.
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // The parent of "/x" is "/".
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace platform
