// The engine's digest of a whole file (GetFileMd5, the check every
// finished download gets), for bench/md5/run: prints the digest in
// md5sum's lower-case form and the seconds the hash took.
//
//   bench_md5 FILE
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "download/md5.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_md5 FILE\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::string digest = platform::WideToUtf8String(GetFileMd5(platform::Utf8ToWideString(argv[1])));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (digest.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::printf("%s %.3f\n", digest.c_str(), s);
  return 0;
}
