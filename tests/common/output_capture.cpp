/*
 * Points one output descriptor at an unlinked temporary file while the object lives. The
 * constructor saves a copy of the real descriptor and redirects it. Take rereads the file from its
 * start and returns only the bytes past those it already returned. The destructor puts the saved
 * descriptor back.
 */
#include "tests/common/output_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace qiv::test {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  // Flushing the stdio buffers first keeps text written before the capture out of the file.
  fflush(stdout);
  fflush(stderr);
  char name[] = "/tmp/qiv-output-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) return;
  // Unlinked at once, the file disappears when its last descriptor closes.
  unlink(name);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

OutputCapture::~OutputCapture() {
  fflush(stdout);
  fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, fd_);
    close(saved_);
  }
  if (file_ >= 0) close(file_);
}

std::string OutputCapture::Take() {
  fflush(stdout);
  fflush(stderr);
  std::string all;
  if (file_ < 0) return all;
  char buf[65536];
  for (off_t at = 0;;) {
    // pread leaves the shared file offset alone, so writes through the redirected descriptor keep
    // appending where they were.
    ssize_t n = pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    at += n;
  }
  std::string fresh = all.substr(std::min(taken_, all.size()));
  taken_ = all.size();
  return fresh;
}

}  // namespace qiv::test
