// Runs a program to its end with its output caught, for tests of the
// command-line tools and of qiv itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qiv::test {

struct RunResult {
  int code = -1;    // exit code, 128 + signal for a signal death, -1 when it did not start
  std::string out;  // standard output
  std::string err;  // standard error
};

// Starts args[0] (a path, no search) with args as argv and the caller's
// environment changed by `extra_env`: "NAME=value" sets a variable, a bare
// "NAME" removes it. Standard input is /dev/null. Waits for the end.
RunResult RunProgram(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {});

}  // namespace qiv::test
