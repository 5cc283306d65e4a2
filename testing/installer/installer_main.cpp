// qiv-test-installer: an installer for tests. The setup downloads copies of
// it (under the package's file name) and runs them with its installer
// switches; each copy writes down what it was given and does what its
// package's settings say.
//
// Settings and records live in the folder named by QIV_TEST_INSTALLER_DIR
// (without it the program only exits 0):
//   <dir>/<file name>.conf   optional "key=value" lines for the copy of that name:
//     exit=0|1|5,...  the exit code of the first, second, ... run (the last
//                     one repeats); default 0
//     hang=1          never ends (until it is killed)
//     wait_for=P      waits until the file P exists before its work (a gate
//                     the test opens; exit 72 when it stays shut 10 minutes)
//     exe=NAME        the product's executable made in the /DIR= folder
//     dir=P           the folder used when no /DIR= is given (an installer
//                     that chooses its own place)
//     exe_target=P    ... as a symbolic link to P (else an empty program file)
//     companion=1     the executable is recorded as the installed companion
//                     product (Software\Quorvane\Quorvane Vantor "InstallName")
//     dotnet=V        .NET V ("4.8.1") is recorded as installed (NDP\v4\Full)
//     role=product    this copy is an installed product being started: it
//                     records "started" and exits 0
//   <dir>/runs.log           one line per run, appended under a lock:
//     install<TAB>name<TAB>run<TAB>pid<TAB>uid<TAB>arg1<TAB>arg2...
//     hostinfo<TAB>name<TAB>run<TAB>pid<TAB>uid<TAB><host information file, as UTF-8>
//     started<TAB>name<TAB>0<TAB>pid<TAB>uid<TAB>cwd<TAB>arg1...
//   (a tab, line feed or backslash inside a field is written as \t, \n, \\).
//   The line is written before the program's work, so a hanging or killed
//   run is recorded too.
// The switches it reads: /LOG=<file> (a line is appended there),
// /DIR=<folder> (made, with the executable), /HOSTINFOPATH=<file>
// (recorded). Every argument is recorded as it came.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/common/test_files.h"

namespace {

std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

// UTF-16LE bytes as UTF-8 (surrogate pairs joined).
std::string Utf16LeToUtf8(const std::string& bytes) {
  std::wstring wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t lo = static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    wide.push_back(static_cast<wchar_t>(u));
  }
  return platform::WideToUtf8String(wide);
}

std::string Value(const std::vector<std::string>& args, const std::string& prefix) {
  for (const std::string& a : args) {
    if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir_env = std::getenv("QIV_TEST_INSTALLER_DIR");
  if (!dir_env || !*dir_env) return 0;
  const std::string dir = platform::WithTrailingSlash(dir_env);
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  std::map<std::string, std::string> conf = qiv::test::ReadNameValues(dir + name + ".conf");
  std::vector<std::string> args(argv + 1, argv + argc);

  // The run's number among the runs of this name, and its line(s), under the lock.
  int fd = ::open((dir + "runs.log").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 70;
  ::flock(fd, LOCK_EX);
  const bool product = conf["role"] == "product";
  int run = 0;
  {
    std::istringstream in(qiv::test::ReadAll(dir + "runs.log"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("install\t" + Escape(name) + "\t", 0) == 0) ++run;
    }
  }
  char cwd[4096] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  std::string head = std::string(product ? "started" : "install") + "\t" + Escape(name) + "\t" +
                     std::to_string(product ? 0 : run) + "\t" + std::to_string(::getpid()) + "\t" +
                     std::to_string(::getuid());
  std::string text = head;
  if (product) text += "\t" + Escape(cwd);
  for (const std::string& a : args) text += "\t" + Escape(a);
  text += "\n";
  std::string hostinfo = Value(args, "/HOSTINFOPATH=");
  if (!hostinfo.empty()) {
    std::string h = head;
    h.replace(0, 7, "hostinfo");
    text += h + "\t" + Escape(Utf16LeToUtf8(qiv::test::ReadAll(hostinfo))) + "\n";
  }
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (product) return 0;

  if (conf["hang"] == "1") {
    for (;;) ::pause();
  }
  const std::string gate = conf["wait_for"];
  if (!gate.empty() &&
      !qiv::test::WaitUntil([&] { return ::access(gate.c_str(), F_OK) == 0; }, std::chrono::minutes(10))) {
    return 72;
  }
  std::string log = Value(args, "/LOG=");
  if (!log.empty()) {
    std::ofstream out(log, std::ios::app);
    out << name << " run " << run << "\n";
  }
  std::string folder = Value(args, "/DIR=");
  if (folder.empty()) folder = conf["dir"];
  std::string exe = conf["exe"];
  if (!folder.empty() && !exe.empty()) {
    platform::MakeFolders(folder);
    std::string path = platform::WithTrailingSlash(folder) + exe;
    ::unlink(path.c_str());
    if (!conf["exe_target"].empty()) {
      if (::symlink(conf["exe_target"].c_str(), path.c_str()) != 0) return 71;
    } else {
      int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
      if (made < 0) return 71;
      ::close(made);
    }
    if (conf["companion"] == "1") {
      platform::RegKey key;
      if (key.Create(platform::Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor", platform::View::Wow64_64) ==
          platform::RegStatus::Ok) {
        key.SetString(L"InstallName", platform::Utf8ToWideString(path));
      }
    }
  }
  if (!conf["dotnet"].empty()) {
    for (platform::View view : {platform::View::Default, platform::View::Wow64_32}) {
      platform::RegKey key;
      if (key.Create(platform::Hive::LocalMachine, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", view) ==
          platform::RegStatus::Ok) {
        key.SetDword(L"Install", 1);
        key.SetString(L"Version", platform::Utf8ToWideString(conf["dotnet"]));
      }
    }
  }

  // The exit code of this run: the run-th of the list, the last one repeating.
  std::vector<int> codes;
  std::istringstream list(conf.count("exit") ? conf["exit"] : "0");
  std::string item;
  while (std::getline(list, item, ',')) codes.push_back(std::atoi(item.c_str()));
  if (codes.empty()) return 0;
  return codes[std::min<size_t>(static_cast<size_t>(run), codes.size() - 1)];
}
