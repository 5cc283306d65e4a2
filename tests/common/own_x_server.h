// An Xvfb of the test's own, on the first free display number (which Xvfb
// itself picks and writes to a pipe once it accepts connections), for
// programs that need a display without sharing the run's.
#pragma once

#include <sys/types.h>

#include <string>

namespace qiv::test {

class OwnXServer {
 public:
  OwnXServer();
  ~OwnXServer() { Kill(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // ":N", or empty when Xvfb did not start.
  const std::string& display() const { return display_; }
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qiv::test
