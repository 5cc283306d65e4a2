// File helpers of the download engine: files of a given size, splitting and
// cleaning of paths and names, and the stop of a worker thread.
//
// Paths and names are wide text; the path routines work within the
// platform's classic limit of 260 characters and refuse longer parts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/sync.h"

constexpr size_t kMaxPathChars = 260;

// 0 done; 1 creating or positioning the file failed; 2 reserving the size
// failed (the disk is full); 3 empty path. The size is reserved for real
// (posix_fallocate), not left sparse, so a full disk shows here and not in
// the middle of a download. A failure leaves no file behind.
int CreateSizedFile(const std::wstring& path, int64_t size);
// The same on a file that is already open: cut to 0, then `size` bytes
// reserved. 0 done, 1 positioning failed, 2 reserving failed (disk full).
int ResizeOpenFile(int fd, int64_t size);

// The partial file of one download, open for reading and writing and
// locked (flock, exclusive) for as long as this object lives: a second
// download of the same target cannot take it over. A symbolic link at the
// path is never followed (it is removed and a file made in its place);
// anything else that is not a regular file is refused.
class PartialFile {
 public:
  enum class Open { kOk, kBusy, kFailed };
  static Open Take(const std::string& path, std::shared_ptr<PartialFile>* file);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  int fd() const { return fd_; }
  int64_t Size() const;  // -1 when it cannot be read
  // True while `path` still names this file (not renamed or replaced).
  bool StillAt(const std::string& path) const;

 private:
  explicit PartialFile(int fd) : fd_(fd) {}
  int fd_;
};

// Folder (with its trailing separator) and file name. False when the folder
// part is too long.
bool SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name);
// Base name and extension (the leading letters and digits after the last
// "."). False when the base name is too long.
bool SplitExtension(const std::wstring& file_name, std::wstring* base, std::wstring* extension);
bool SplitPathName(const std::wstring& path, std::wstring* folder, std::wstring* base, std::wstring* extension);

// With `whole_name`, `text` is one file name and every "\" and "/" becomes
// "_"; otherwise it is a path whose drive, leading and trailing separators
// are kept. In both, ":", "*", "?", '"', "<", ">" and "|" become "_".
std::wstring SanitizePath(const std::wstring& text, bool whole_name);
// One path component made of a file name: separators, ":", "*", "?", '"',
// "<", ">", "|", control characters and ".." become "_". Empty when nothing
// but dots (or nothing) is left.
std::wstring CleanFileName(const std::wstring& name);
// `name` cut (its base, keeping a short extension) so that its UTF-8 form
// plus `suffix_bytes` fits the 255 bytes a file name may have.
std::wstring FitFileName(const std::wstring& name, size_t suffix_bytes);

// Appends `separator` when `folder` does not end in it, then cleans it as a
// path. A result longer than 259 characters leaves `folder` unchanged.
void EnsureTrailingSeparator(std::wstring& folder, wchar_t separator = L'/');

// The whole of `size` bytes read from / written to `fd` at `offset`,
// resuming after interrupted and partial calls. False on an error or (for
// reads) the end of the file before `size` bytes.
bool PreadAll(int fd, void* buffer, size_t size, int64_t offset);
bool PwriteAll(int fd, const void* buffer, size_t size, int64_t offset);

// Waits up to `timeout_ms` for the thread to end. 1 when it ended (or there
// is none); 0 when it was still running and has been abandoned (detached):
// such a thread must own, through shared pointers, everything it still
// touches, and hold no lock while it waits.
int StopThread(platform::Thread* thread, uint32_t timeout_ms);
