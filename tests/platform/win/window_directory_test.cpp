// The window directory with two real processes: a peer publishes a window;
// this process finds it, sends it data, brings it forward and closes it.
#include "platform/win/window_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "platform/win/window.h"
#include "tests/common/test_files.h"

extern char** environ;

using namespace platform;
using qiv::test::ReadAll;
using qiv::test::WaitUntil;

namespace {

bool Contains(const std::string& file, const std::string& text) { return ReadAll(file).find(text) != std::string::npos; }

TEST(WindowDirectory, TwoProcessesFindSendBringForwardAndClose) {
  qiv::test::ScratchDir dir("window-dir");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  unsetenv("DISPLAY");
  std::string out = (dir / "peer.txt").string();
  std::string peer = QIV_DIRECTORY_PEER;
  char* args[] = {peer.data(), const_cast<char*>("PeerClass"), const_cast<char*>("Peer Title é"), out.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, peer.c_str(), nullptr, nullptr, args, environ), 0);
  ASSERT_TRUE(WaitUntil([&] { return Contains(out, "hwnd="); }));
  HWND peer_hwnd = static_cast<HWND>(std::stoul(ReadAll(out).substr(5)));
  EXPECT_EQ(HandleProcessId(peer_hwnd), pid);

  // Found by class and title (any ASCII case), not by another title.
  EXPECT_EQ(FindWindow(L"peerclass", L"Peer Title é"), peer_hwnd);
  EXPECT_EQ(FindWindow(L"PeerClass", L""), peer_hwnd);
  EXPECT_EQ(FindWindow(L"PeerClass", L"Other"), 0u);
  EXPECT_TRUE(IsWindow(peer_hwnd));

  // WM_COPYDATA carries the bytes and brings back the window's answer.
  HWND me = CreateWindowEx(0, L"", L"", 0, 0, 0, 1, 1, 0, DefWindowProc);
  std::string payload = "event=install_ok";
  LRESULT answer = 0;
  ASSERT_TRUE(SendCopyData(peer_hwnd, me, 7, payload.data(), static_cast<uint32_t>(payload.size()), 5000, &answer));
  EXPECT_EQ(answer, static_cast<LRESULT>(payload.size() * 2));
  EXPECT_TRUE(Contains(out, "copydata=event=install_ok from=" + std::to_string(me)));
  std::string huge((1u << 20) + 1, 'x');
  EXPECT_FALSE(SendCopyData(peer_hwnd, me, 0, huge.data(), static_cast<uint32_t>(huge.size()), 5000, &answer));

  // The minimised window is restored and brought forward in its process.
  ASSERT_TRUE(BringWindowForward(peer_hwnd));
  EXPECT_TRUE(WaitUntil([&] { return Contains(out, "restored"); }));

  // A posted close ends the peer; its window is gone from the directory.
  ASSERT_TRUE(PostWindowMessage(peer_hwnd, WM_CLOSE, 0, 0));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Contains(out, "close"));
  EXPECT_FALSE(IsWindow(peer_hwnd));
  EXPECT_EQ(FindWindow(L"PeerClass", L""), 0u);
  EXPECT_FALSE(PostWindowMessage(peer_hwnd, WM_CLOSE, 0, 0, 1000));
  DestroyWindow(me);
}

TEST(WindowDirectory, StaleEntriesOfDeadProcessesAreSkippedAndRemoved) {
  qiv::test::ScratchDir dir("window-dir");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  std::string out = (dir / "peer.txt").string();
  std::string peer = QIV_DIRECTORY_PEER;
  char* args[] = {peer.data(), const_cast<char*>("Gone"), const_cast<char*>("t"), out.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, peer.c_str(), nullptr, nullptr, args, environ), 0);
  ASSERT_TRUE(WaitUntil([&] { return Contains(out, "hwnd="); }));
  HWND peer_hwnd = static_cast<HWND>(std::stoul(ReadAll(out).substr(5)));
  kill(pid, SIGKILL);  // no chance to remove its entry
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(IsWindow(peer_hwnd));
  EXPECT_EQ(FindWindow(L"Gone", L""), 0u);
  char name[32];
  std::snprintf(name, sizeof name, "%08x.win", peer_hwnd);
  EXPECT_EQ(access((WindowDirectoryFolder() + name).c_str(), F_OK), -1);
}

}  // namespace
