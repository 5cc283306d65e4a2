// Small file helpers shared by the tests: whole-file reads and writes, a
// scratch folder that is removed with its contents, and waiting for a
// condition on files or processes without sleeping a fixed time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace qiv::test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);
// Replaces the file with `bytes`; false when it cannot be written.
bool WriteAll(const std::filesystem::path& path, const std::string& bytes);

// The "NAME=value" lines of a file (split at the first "="; other lines
// skipped; a later line wins); empty when it cannot be read.
std::map<std::string, std::string> ReadNameValues(const std::filesystem::path& path);

// True when both files can be read and hold the same bytes (read in
// pieces, so files of any size compare).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// The file's size in bytes, -1 when it does not exist.
int64_t FileSizeOf(const std::filesystem::path& path);

// How often `part` stands in `text` (overlapping places count).
size_t Occurrences(const std::string& text, const std::string& part);

// A fresh folder below the temporary folder ("<prefix>-XXXXXX"), removed
// with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "qiv-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Checks `condition` until it holds or `limit` has passed; the checks come
// closer together at first and at most 20 ms apart later. True when the
// condition held. The limit is a safety net against a hang, not a timing.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace qiv::test
