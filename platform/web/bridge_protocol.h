// The messages between the web-process extension (bridge_extension.cpp) and
// the program (web_view.cpp) on the bridge socket. All numbers are in host
// byte order: both ends run on the same machine.
//   request  magic u32, dispatch id i32, page id u64, length u32, UTF-8 text
//   reply    kind u32 (0 string, 1 nothing, 2 member not found), length u32, UTF-8 text
// One socket per web process; requests and replies alternate on it.
#pragma once

#include <cstdint>

namespace platform::web::bridge {

constexpr uint32_t kMagic = 0x31425651;  // "QVB1"
constexpr uint32_t kMaxText = 16u << 20;
constexpr int kReplyTimeoutSeconds = 10;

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

}  // namespace platform::web::bridge
