// The messages between the web-process extension (bridge_extension.cpp) and
// the program (web_view.cpp) on the bridge socket. All numbers are in host
// byte order: both ends run on the same machine.
//   request  magic u32, dispatch id i32, page id u64, length u32, UTF-8 text
//   reply    kind u32 (0 string, 1 nothing, 2 member not found), length u32, UTF-8 text
// One socket per web process; requests and replies alternate on it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

namespace platform::web::bridge {

constexpr uint32_t kMagic = 0x31425651;  // "QVB1"
constexpr uint32_t kMaxText = 16u << 20;
// Longer than the desktop handler may take to take an address.
constexpr int kReplyTimeoutSeconds = 15;

struct RequestHead {
  uint32_t magic;
  int32_t dispatch_id;
  uint64_t page_id;
  uint32_t length;
  uint32_t reserved;
};

struct ReplyHead {
  uint32_t kind;
  uint32_t length;
};

// The abstract socket address of the program with process id `pid`
// (without the leading zero byte).
inline void SocketName(char* out, unsigned size, long pid) {
  const char prefix[] = "qiv-web-bridge-";
  unsigned i = 0;
  for (; prefix[i] && i + 1 < size; ++i) out[i] = prefix[i];
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0 && n < 23);
  while (n > 0 && i + 1 < size) out[i++] = digits[--n];
  out[i] = 0;
}

// Sends all of `data`; false when the peer is gone or the send timed out.
inline bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Receives exactly `size` bytes. With `poll_ms` >= 0 each wait for more
// bytes lasts at most that long; false when the peer is gone or too slow.
inline bool RecvAll(int fd, void* data, size_t size, int poll_ms) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    if (poll_ms >= 0) {
      pollfd pfd{fd, POLLIN, 0};
      int r = poll(&pfd, 1, poll_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform::web::bridge
