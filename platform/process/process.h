// Starting and waiting for other processes, and the administrator check.
//
// A command line is one text split into arguments with the Windows rules
// (blanks separate, double quotes group, backslashes escape only before a
// quote) and started with posix_spawn, never through a shell.
//
// Elevation and the desktop user. The program runs as root (its
// "administrator"); a user typically starts it through sudo or pkexec. What
// the program starts for the user (the installed product, web pages) then
// runs as that user again: the user named by SUDO_UID/SUDO_GID or
// PKEXEC_UID (DesktopUser), entered in the child before exec. What must run
// elevated (the installers) runs directly when the program is root and
// through pkexec otherwise (ElevatedArgv).
//
// Shell-style results. The operations that stand for a shell start answer
// like it: a value above 32 (kShellStarted) when the program was started,
// otherwise a small error value (ShellErrorFromErrno).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Splits a command-line text into arguments:
//  - blanks and tabs outside quotes separate arguments;
//  - a double quote toggles quoting; inside quotes, two double quotes in a
//    row give one literal quote and quoting goes on;
//  - 2n backslashes before a quote give n backslashes and the quote acts;
//    2n+1 backslashes before a quote give n backslashes and a literal quote;
//    backslashes not before a quote are literal.
// With first_is_program the first argument follows the program-name rule:
// it runs to the next blank, or is the quoted text, without escapes.
std::vector<std::string> SplitCommandLine(const std::string& text, bool first_is_program = true);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& arg);

// A user to run a child as.
struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
  std::string name;           // empty when the user has no password entry
  std::string home;           // ends with "/"; empty when unknown
};

// The user behind an elevated run: when the effective user is root and the
// environment names the user who asked for it (SUDO_UID, with SUDO_GID, or
// PKEXEC_UID) and that user is not root, that user with the groups of their
// password entry. nullopt otherwise.
std::optional<UserIdentity> DesktopUser();

struct SpawnOptions {
  bool hidden = true;             // stdin, stdout and stderr on /dev/null
  std::string working_folder;     // empty: inherit
  std::vector<std::string> extra_env;  // "NAME=value" entries added to the environment
  // Run the child as this user (groups, group and user set before exec;
  // HOME, USER and LOGNAME follow the user). Needs root.
  std::optional<UserIdentity> user;
  // The file to run when it is not argv[0] (argv[0] is still what the
  // program is told it is): e.g. /proc/<pid>/fd/<n>, a file held open.
  // Not used together with `user`.
  std::string exec_path;
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (searched on PATH when it has no "/"). False on failure,
  // with errno-style code in error().
  bool Start(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  // Splits `command_line` and starts it.
  bool StartCommandLine(const std::string& command_line, const SpawnOptions& options = {});

  // Waits up to timeout_ms (0xFFFFFFFF: no limit). True when the process
  // ended; its exit code is then exit_code(): the status it returned,
  // 128 + signal after a signal, -1 after Terminate().
  bool Wait(uint32_t timeout_ms);
  // Ends the process with SIGKILL and reaps it; its exit code becomes -1.
  void Terminate();

  pid_t pid() const { return pid_; }
  int exit_code() const { return exit_code_; }
  bool running() const { return pid_ > 0 && !ended_; }
  int error() const { return error_; }

 private:
  void Reset();
  bool StartAsUser(const std::vector<std::string>& argv, const SpawnOptions& options);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  bool terminated_ = false;
  int exit_code_ = 0;
  int error_ = 0;
};

// Member of the administrators: effective uid 0.
bool IsAdministrator();

// The argv that runs `argv` elevated: unchanged for root, else behind pkexec.
std::vector<std::string> ElevatedArgv(const std::vector<std::string>& argv, bool is_root);

// Shell-style results.
constexpr int kShellStarted = 42;
constexpr int kShellFileNotFound = 2;
constexpr int kShellAccessDenied = 5;
constexpr int kShellOutOfMemory = 8;
constexpr int kShellBadFormat = 11;
constexpr int kShellNoAssociation = 31;
// The shell-style error for a failed start: ENOENT and ENOTDIR 2, EACCES and
// EPERM 5, ENOMEM 8, ENOEXEC 11, anything else 31.
int ShellErrorFromErrno(int err);

// Starts `argv` for the desktop user (DesktopUser(); the program's own user
// when there is none) in `working_folder` (empty: inherited), without
// waiting for it. kShellStarted, or the error of the failed start.
int ShellStartForUser(const std::vector<std::string>& argv, const std::string& working_folder);

// Opens a web address with the desktop's default handler for its scheme:
// "gio open <url>" (GIO's default-application lookup) run for the desktop
// user, waited for up to `limit_ms` while it hands the address over.
// kShellStarted when it did; kShellNoAssociation when no handler took it
// (or it did not answer in time); the start error when gio cannot run.
int ShellOpenUrl(const std::string& url, uint32_t limit_ms = 10000);

}  // namespace platform
