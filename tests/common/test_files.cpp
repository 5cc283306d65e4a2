/*
 * Implements the shared file helpers with standard streams and std::filesystem, plus a scratch
 * folder made with mkdtemp and a polling wait. Failures come back as an empty result, false or -1
 * rather than as exceptions: the error_code overloads are used, and stream state is tested after
 * the work.
 */
#include "tests/common/test_files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace qiv::test {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so a missing file reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing before the state is tested makes the result cover the flush of the buffered bytes, not
  // just the open.
  out.close();
  return static_cast<bool>(out);
}

std::map<std::string, std::string> ReadNameValues(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::istringstream in(ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // For example, "A=b=c" maps "A" to "b=c", and a later "A=" line replaces it with "".
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Searching again one past each match counts overlaps: "aa" in "aaa" gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  // Pieces of 1 MiB keep memory fixed whatever the files' sizes.
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
    // A short read sets the fail state, so files match only if both end in the same piece. Two
    // empty files match on the first round with na 0; a size that is an exact multiple of the
    // piece ends one round later the same way.
    if (na == 0 || !fa || !fb) return !fa && !fb;
  }
}

int64_t FileSizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Any error, such as a missing file or a folder, gives -1.
  return ec ? -1 : static_cast<int64_t>(size);
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place in the string's buffer. On failure path_ stays empty and the
  // destructor removes nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (condition()) return true;
    // The condition is checked once more at the limit, so one that came true during the last pause
    // still counts.
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(pause);
    // Pauses double from 200 microseconds (200, 400, 800 ...) until they reach the 20 ms cap.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace qiv::test
