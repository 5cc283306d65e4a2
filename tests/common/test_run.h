// Runs a program to its end with its output caught, for tests of the
// command-line tools and of qiv itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/common/test_files.h"

namespace qiv::test {

struct RunResult {
  int code = -1;    // exit code, 128 + signal for a signal death, -1 when it did not start
  std::string out;  // standard output
  std::string err;  // standard error
};

// What exec and posix_spawn take to start args[0]: the null-terminated
// argument and environment vectors, pointing into texts kept here. The
// environment is the caller's changed by `extra_env` ("NAME=value" sets a
// variable, a bare "NAME" removes it).
class ExecVectors {
 public:
  ExecVectors(const std::vector<std::string>& args, const std::vector<std::string>& extra_env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Sets or (nullopt) removes an environment variable for one scope.
class EnvScope {
 public:
  EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Starts args[0] (a path, no search) with args as argv and the caller's
// environment changed by `extra_env`: "NAME=value" sets a variable, a bare
// "NAME" removes it. Standard input is /dev/null. Waits for the end.
RunResult RunProgram(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {});

// The same start, without waiting: the program runs while the test watches
// its output (Out, with WaitUntil) and signals it. The destructor kills a
// program that is still running and reaps it.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool Signal(int signal) const;
  // Waits for the end: the exit code, 128 + signal for a signal death, -1
  // when it never started.
  int Wait();
  std::string Out() const;  // standard output so far
  std::string Err() const;

 private:
  std::unique_ptr<ScratchDir> scratch_;
  pid_t pid_ = -1;
  int code_ = -1;
};

}  // namespace qiv::test
