// Catches what the process writes to one of its output descriptors
// (standard error by default, or standard output) while the object lives,
// for checks on messages written there.
#pragma once

#include <string>
#include <unistd.h>

namespace qiv::test {

class OutputCapture {
 public:
  explicit OutputCapture(int fd = STDERR_FILENO);
  ~OutputCapture();  // puts the real descriptor back
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written since the capture began (or since the last Take).
  std::string Take();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  size_t taken_ = 0;
};

}  // namespace qiv::test
