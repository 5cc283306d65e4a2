/*
 * Starts an Xvfb server in a child process and learns its display number through a pipe. The child
 * gets the pipe's write end as descriptor 3, and -displayfd tells it to write its number there;
 * the constructor blocks reading up to the newline. Kill ends the server with SIGKILL and reaps
 * it, and the destructor calls Kill.
 */
#include "tests/common/own_x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qiv::test {

OwnXServer::OwnXServer() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child. Only the dup2 copy on descriptor 3 survives the
  // exec, because dup2 clears that flag on the new descriptor.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* args[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr};
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, read sees end of file if Xvfb exits without
  // writing, instead of blocking for good.
  close(fds[1]);
  std::string number;
  char c;
  // Xvfb writes the number and a newline once it accepts connections.
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // For example, reading "99\n" gives ":99". End of file before any digit leaves display_ empty.
  if (!number.empty()) display_ = ":" + number;
}

void OwnXServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace qiv::test
