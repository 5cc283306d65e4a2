// Catches what the process writes to its standard error (file descriptor 2)
// while the object lives, for checks on messages written there.
#pragma once

#include <string>

namespace qiv::test {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();  // puts the real standard error back
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written since the capture began (or since the last Take).
  std::string Take();

 private:
  int saved_ = -1;
  int file_ = -1;
  size_t taken_ = 0;
};

}  // namespace qiv::test
