/*
 * Starts child processes and tracks them until they end. Start builds argv and an environment
 * (ours plus extra_env) and runs the child with posix_spawn, or, when a user is given, through
 * StartAsUser, which forks, takes on that user's groups and ids and execs, reporting any failure
 * back over a close-on-exec pipe. A started Process holds the pid and, when pidfd_open succeeds, a
 * pidfd that Wait polls until waitpid reaps the child. The shell-style helpers start a Process for
 * DesktopUser() and turn errno values into shell results.
 */
#include "platform/process/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.h"

extern char** environ;

namespace platform {

// The program name runs to the next blank or the closing quote with no escape handling; later
// arguments follow the full rules, so: run x\"y "p q" gives run, x"y and p q.
std::vector<std::string> SplitCommandLine(const std::string& text, bool first_is_program) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(text[i])) ++i;
  if (first_is_program && i < n) {
    std::string prog;
    if (text[i] == '"') {
      ++i;
      while (i < n && text[i] != '"') prog.push_back(text[i++]);
      if (i < n) ++i;  // closing quote
    } else {
      while (i < n && !blank(text[i])) prog.push_back(text[i++]);
    }
    args.push_back(prog);
  }
  while (true) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      // Backslashes are counted as a run because a following quote changes their meaning: 3 then a
      // quote give one backslash and a literal quote, 4 give two backslashes and leave the quote
      // to toggle quoting.
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
          // even: the quote is handled by the next pass
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

Process::~Process() {
  // A process that is still running keeps running; only our handle goes.
  if (pidfd_ >= 0) ::close(pidfd_);
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

// The pidfd this object held is closed first; the other is left with no pid and no pidfd, so only
// one object closes the descriptor.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    ended_ = other.ended_;
    terminated_ = other.terminated_;
    exit_code_ = other.exit_code_;
    error_ = other.error_;
    other.pid_ = -1;
    other.pidfd_ = -1;
  }
  return *this;
}

// Runs at the start of each Start, so a Process can be reused; an earlier child that is still
// running keeps running.
void Process::Reset() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
  ended_ = false;
  terminated_ = false;
  exit_code_ = 0;
  error_ = 0;
}

namespace {

// The environment for a child: ours, with `extra` entries replacing or
// adding variables.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
  for (const auto& entry : extra) {
    // The name is matched with its "=", so an entry for PATH leaves PATHS alone: "HOME=/x" drops
    // "HOME=/root" and appends itself, and a later extra entry wins over an earlier one.
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& s) { return s.compare(0, name.size(), name) == 0; });
    env_store.push_back(entry);
  }
  return env_store;
}

// `program` found on PATH (an executable regular file) when it holds no
// "/"; itself otherwise, or when nothing is found.
std::string SearchPath(const std::string& program) {
  // execve in StartAsUser does not search PATH, so the search happens here with this process's
  // PATH, not the child's extra_env; an empty PATH item means the current folder.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return program;
}

// Only plain decimal digits count; an empty value, a sign or anything above 4294967295 gives
// nullopt, the check after each digit keeping n far from 64-bit overflow.
std::optional<uint32_t> EnvNumber(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  uint64_t n = 0;
  for (const char* c = v; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(*c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

// SUDO_GID is read only together with SUDO_UID; after PKEXEC_UID the group comes from the password
// entry, or equals the uid when there is none. A uid of 0 is refused.
std::optional<UserIdentity> DesktopUser() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<uint32_t> uid = EnvNumber("SUDO_UID");
  std::optional<uint32_t> gid = uid ? EnvNumber("SUDO_GID") : std::nullopt;
  if (!uid) uid = EnvNumber("PKEXEC_UID");
  if (!uid || *uid == 0) return std::nullopt;
  UserIdentity user;
  user.uid = *uid;
  user.gid = gid ? *gid : *uid;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(user.uid, &entry, buf.data(), buf.size(), &found) == 0 && found) {
    user.name = found->pw_name ? found->pw_name : "";
    user.home = found->pw_dir && *found->pw_dir ? std::string(found->pw_dir) : std::string();
    if (!user.home.empty() && user.home.back() != '/') user.home.push_back('/');
    if (!gid) user.gid = found->pw_gid;
  }
  if (!user.name.empty()) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist fails when the user has more than count groups and sets count to the number
    // needed, so one retry with a buffer of that size follows.
    if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      ::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    user.groups = std::move(groups);
  }
  // Without a name the list is just the primary group, so setgroups in the child still replaces
  // root's supplementary groups.
  if (user.groups.empty()) user.groups.push_back(user.gid);
  return user;
}

bool Process::StartAsUser(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const UserIdentity& user = *options.user;
  std::vector<std::string> extra = options.extra_env;
  if (!user.home.empty()) extra.push_back("HOME=" + user.home.substr(0, user.home.size() - 1));
  if (!user.name.empty()) {
    extra.push_back("USER=" + user.name);
    extra.push_back("LOGNAME=" + user.name);
  }
  // Everything the child needs is made before the fork: between fork and
  // exec it only calls what is safe in a copy of a threaded process.
  std::vector<std::string> env_store = ChildEnvironment(extra);
  std::vector<char*> cenv;
  for (auto& e : env_store) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string program = SearchPath(argv[0]);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const char* folder = options.working_folder.empty() ? nullptr : options.working_folder.c_str();
  const bool hidden = options.hidden;

  // The pipe is close-on-exec: a successful exec closes the child's end and the parent reads
  // end-of-file; a failed step writes its errno instead.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error_ = errno;
    return false;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = errno;
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Handlers and the signal mask are copied from the parent at fork; exec would keep ignored
    // signals and the mask, so both are reset here.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    // Groups, then group, then user: once the uid is no longer root, setgroups and setresgid would
    // be refused.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0) {
      err = errno;
    } else if (folder && ::chdir(folder) != 0) {
      err = errno;
    } else {
      if (hidden) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, 0);
          ::dup2(null, 1);
          ::dup2(null, 2);
          if (null > 2) ::close(null);
        }
      }
      ::execve(program.c_str(), cargv.data(), cenv.data());
      err = errno;
    }
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A full errno means the child failed before or in exec; it is reaped so no zombie remains. A
  // zero-byte read means exec succeeded.
  if (got == static_cast<ssize_t>(sizeof err)) {
    // The child could not become the user or run the program.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error_ = err;
    return false;
  }
  pid_ = pid;
  // pidfd_open can fail, leaving -1; Wait then falls back to short sleeps.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool Process::Start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Reset();
  if (argv.empty() || argv[0].empty()) {
    error_ = ENOENT;
    return false;
  }
  if (options.user) return StartAsUser(argv, options);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  std::vector<std::string> env_store = ChildEnvironment(options.extra_env);
  std::vector<char*> cenv;
  for (auto& e : env_store) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.hidden) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  // In the child every signal has its default action and none is blocked, whatever this process
  // ignores or blocks.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // exec_path changes only the file run; argv[0] stays what the child sees. A name without "/" is
  // searched on PATH by posix_spawnp.
  const std::string& file = options.exec_path.empty() ? argv[0] : options.exec_path;
  int rc = file.find('/') == std::string::npos
               ? posix_spawnp(&pid, file.c_str(), &actions, &attr, cargv.data(), cenv.data())
               : posix_spawn(&pid, file.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error_ = rc;
    return false;
  }
  pid_ = pid;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool Process::StartCommandLine(const std::string& command_line, const SpawnOptions& options) {
  return Start(SplitCommandLine(command_line, true), options);
}

bool Process::Wait(uint32_t timeout_ms) {
  if (pid_ <= 0) return true;
  if (ended_) return true;
  uint64_t deadline = TickCount64() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Exit status 3 gives 3; death by signal 15 gives 143; a kill from Terminate gives -1.
    if (r == pid_) {
      ended_ = true;
      if (terminated_) exit_code_ = -1;
      else if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): count it as ended.
      ended_ = true;
      exit_code_ = -1;
      return true;
    }
    uint64_t now = TickCount64();
    // With timeout 0 one WNOHANG check is made and then false returned, so Wait(0) only asks
    // whether the child has ended.
    if (timeout_ms != 0xFFFFFFFFu && now >= deadline) return false;
    int wait_ms = timeout_ms == 0xFFFFFFFFu ? -1 : static_cast<int>(deadline - now);
    // The pidfd turns readable when the child exits, so poll sleeps until then or the deadline;
    // without one, sleeps last at most 10 ms between checks.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      ::usleep(static_cast<useconds_t>(std::min(wait_ms < 0 ? 10 : wait_ms, 10)) * 1000);
    }
  }
}

void Process::Terminate() {
  if (pid_ <= 0 || ended_) return;
  // Set before the reap so Wait records -1 rather than 128 + SIGKILL.
  terminated_ = true;
  ::kill(pid_, SIGKILL);
  Wait(0xFFFFFFFFu);
  exit_code_ = -1;
}

bool IsAdministrator() { return ::geteuid() == 0; }

std::vector<std::string> ElevatedArgv(const std::vector<std::string>& argv, bool is_root) {
  if (is_root) return argv;
  std::vector<std::string> elevated = {"pkexec"};
  elevated.insert(elevated.end(), argv.begin(), argv.end());
  return elevated;
}

int ShellErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kShellFileNotFound;
    case EACCES:
    case EPERM: return kShellAccessDenied;
    case ENOMEM: return kShellOutOfMemory;
    case ENOEXEC: return kShellBadFormat;
    default: return kShellNoAssociation;
  }
}

// With no desktop user, options.user stays empty and the child runs as this program's own user
// through posix_spawn.
int ShellStartForUser(const std::vector<std::string>& argv, const std::string& working_folder) {
  SpawnOptions options;
  options.hidden = false;  // "shown normally": the child keeps our terminal, if any
  options.working_folder = working_folder;
  options.user = DesktopUser();
  Process p;
  if (!p.Start(argv, options)) return ShellErrorFromErrno(p.error());
  return kShellStarted;
}

int ShellOpenUrl(const std::string& url, uint32_t limit_ms) {
  SpawnOptions options;
  options.user = DesktopUser();
  Process p;
  if (!p.Start({"gio", "open", url}, options)) return ShellErrorFromErrno(p.error());
  // A gio that has not ended within limit_ms is killed and the address counts as not handled; a
  // nonzero exit means the same.
  if (!p.Wait(limit_ms)) {
    p.Terminate();
    return kShellNoAssociation;
  }
  return p.exit_code() == 0 ? kShellStarted : kShellNoAssociation;
}

}  // namespace platform
