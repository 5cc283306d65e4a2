// Folders the program uses, and the "sysroot" that lets a whole machine live
// in a scratch folder.
//
// <sysroot> is "/" unless QIV_SYSROOT names another folder; machine-wide
// state (the machine registry hive, shared documents, program files) lives
// below it. Per-user state follows HOME and the XDG variables. Every folder
// returned here ends with "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

std::string Sysroot();                 // "/" or $QIV_SYSROOT + "/"
std::string SharedDocumentsFolder();   // <sysroot>var/lib/
std::string UserConfigFolder();        // $XDG_CONFIG_HOME/, else ~/.config/

// The user's temporary folder. $TMPDIR when it is set; otherwise a folder
// that belongs to the user rather than the shared /tmp, where any local user
// may plant a link or a FIFO under a name the program is going to use: the
// runtime folder ($XDG_RUNTIME_DIR), else the cache folder ($XDG_CACHE_HOME,
// else ~/.cache; made with mode 0700 when missing), each only when it is a
// folder owned by the effective user; "/tmp/" only when neither is.
std::string TempFolder();
// $XDG_RUNTIME_DIR/ when it is a folder owned by the effective user, else
// the temporary folder.
std::string RuntimeFolder();
std::string DesktopFolder();           // $XDG_DESKTOP_DIR/, user-dirs file, else ~/Desktop/
std::string HomeFolder();              // $HOME/, else the password entry's home
std::string OwnExecutablePath();       // resolved /proc/self/exe; empty on failure

// Appends "/" when `folder` is non-empty and lacks it.
std::string WithTrailingSlash(std::string folder);

// Creates `folder` and its missing parents (mode 0755). True when it exists
// as a folder afterwards.
bool MakeFolders(const std::string& folder);

bool FileExists(const std::string& path);

// True when `folder` is a folder owned by the effective user, and so is the
// link that leads there when its last component is a symbolic link.
bool IsOwnFolder(const std::string& folder);

// Opens a file the program keeps its own state in (log, run configuration,
// lock and probe files) so that nobody else can redirect it: a symbolic link
// in the last component is not followed, a FIFO or device does not block the
// open, and the file is kept only when it is a regular file owned by the
// effective user with no other hard link (another name could be anywhere).
// `flags` are open(2) flags (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT,
// O_APPEND, O_TRUNC, O_EXCL); O_TRUNC is applied only after the checks, and
// the descriptor is blocking and close-on-exec.
//
// Returns the descriptor, or -1 with errno set: the open's own error (ENOENT,
// EACCES, ...; ELOOP for a link), EINVAL for a file that is not a regular
// file, EPERM for a file of another user or with several links.
int OpenOwnFile(const std::string& path, int flags, unsigned mode = 0644);

// Writes all `size` bytes to `fd` (retrying short writes and EINTR). False
// when a write fails.
bool WriteFully(int fd, const void* data, size_t size);

// The "fixed drives": mount points of file systems that live on a block
// device (their source in /proc/self/mounts begins with "/dev/"), each ending
// with "/", ordered by path. Under a sysroot other than "/" the scratch
// machine's drives are its own: the sysroot itself (when the file system
// holding it is such a file system) and the block-device mount points below
// it; the host's other drives are not listed.
std::vector<std::string> FixedDrives();

// True when only root can change what lies under `folder`: `top` and every
// folder from it down to `folder` (`folder` is `top` or below it) that
// exists is a folder, not a symbolic link, owned by root and writable by
// neither its group nor others. Folders below `top` that do not exist yet
// are fine (root makes them); `top` itself must exist. Otherwise false with
// the folder and the reason in `why`.
bool RootOnlyFolders(const std::string& top, const std::string& folder, std::string* why);

// Bytes the effective user may still write on the file system holding
// `path` (statvfs: available blocks times fragment size). A path that does
// not exist yet is answered for its nearest existing parent. nullopt when
// none can be asked.
std::optional<uint64_t> FreeBytes(const std::string& path);

// Reads a whole file opened with OpenOwnFile. False (errno set; EFBIG when
// it holds more than `max_bytes`) when it cannot be opened or read.
bool ReadOwnFile(const std::string& path, uint64_t max_bytes, std::string* bytes);

}  // namespace platform
