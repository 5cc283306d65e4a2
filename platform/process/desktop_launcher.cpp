/*
 * Writes and removes a program's desktop launcher: the entry text is built with QuotedExec and
 * Plain, written through OpenOwnFile to a per-process temporary name beside the launcher, and
 * renamed over it.
 */
#include "platform/process/desktop_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/paths/paths.h"

namespace platform {

namespace {

// A value of a launcher's Exec key: the program quoted, with the
// characters the launcher format reserves inside quotes escaped.
std::string QuotedExec(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    // Two backslashes: the value's own unescaping leaves one, which then escapes the character
    // inside the quotes, so /opt/a$b is written as "/opt/a\\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    // % starts a field code, so it is doubled to stay literal.
    if (c == '%') out += '%';
    if (c == '\n' || c == '\r') continue;
    out += c;
  }
  return out + "\"";
}

// A plain value: no line breaks.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string DesktopLauncherPath(const std::string& name) { return DesktopFolder() + name + ".desktop"; }

bool CreateDesktopLauncher(const std::string& name, const std::string& program, const std::string& working_folder) {
  const std::string folder = DesktopFolder();
  if (!MakeFolders(folder)) return false;
  const std::string path = DesktopLauncherPath(name);
  const std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + Plain(name) +
                           "\nExec=" + QuotedExec(program) + "\nPath=" + Plain(working_folder) +
                           "\nTerminal=false\n";
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = OpenOwnFile(temp, O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0) return false;
  bool ok = WriteFully(fd, text.data(), text.size());
  // The open mode is reduced by the umask, so it is set again; each step still runs after an
  // earlier failure, so the descriptor is always closed.
  ok = ::fchmod(fd, 0755) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool DeleteDesktopLauncher(const std::string& name) {
  // A launcher that is already missing counts as removed.
  return ::unlink(DesktopLauncherPath(name).c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
