/*
 * Starts programs with posix_spawn, with standard input from /dev/null and standard output and
 * error sent to files in a scratch folder of their own. ExecVectors builds the argument and
 * environment arrays. RunningProgram starts the child, waits for it, and rereads the output files
 * at any time. RunProgram chains start, Wait and both reads into one RunResult.
 */
#include "tests/common/test_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/test_files.h"

extern char** environ;

namespace qiv::test {

ExecVectors::ExecVectors(const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
    : args_(args) {
  // The name of an entry: up to its '=', or the whole text for a removal.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    // An extra entry overrides a caller's variable by name alone, so both "PATH" and "PATH=x" drop
    // the caller's PATH.
    for (const auto& x : extra_env) overridden = overridden || name_of(x) == name_of(entry);
    if (!overridden) env_.push_back(entry);
  }
  // Only entries with "=" are added. A bare name has already done its work by keeping the caller's
  // entry out.
  for (const auto& x : extra_env)
    if (x.find('=') != std::string::npos) env_.push_back(x);
  // The pointers are taken after env_ and args_ have stopped growing; a later push_back could move
  // the texts they point into.
  for (auto& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
    : scratch_(std::make_unique<ScratchDir>("qiv-run")) {
  // With no arguments nothing starts: pid_ stays -1, and Wait returns -1.
  if (args.empty()) return;
  const auto out = *scratch_ / "out", err = *scratch_ / "err";

  ExecVectors exec(args, extra_env);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path and does not search PATH. A failed start leaves pid_ at
  // -1.
  if (posix_spawn(&pid, exec.argv()[0], &fa, nullptr, exec.argv(), exec.envp()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Waiting after SIGKILL reaps the child, so no zombie outlives the object.
    Wait();
  }
}

bool RunningProgram::Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

int RunningProgram::Wait() {
  if (pid_ <= 0) return code_;
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // For example, exit(3) gives 3, and death by SIGKILL (signal 9) gives 137.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // With pid_ cleared, later Wait calls return the stored code, and Signal and the destructor no
  // longer touch a process id that may have been reused.
  pid_ = -1;
  return code_;
}

std::string RunningProgram::Out() const { return ReadAll(*scratch_ / "out"); }
std::string RunningProgram::Err() const { return ReadAll(*scratch_ / "err"); }

RunResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  RunResult r;
  RunningProgram program(args, extra_env);
  if (!program.started()) return r;
  r.code = program.Wait();
  r.out = program.Out();
  r.err = program.Err();
  return r;
}

}  // namespace qiv::test
