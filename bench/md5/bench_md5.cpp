// The engine's digests of a whole file (the check every finished download
// gets), for bench/md5/run: prints the MD5 (GetFileMd5), or with --sha256
// the MD5 and the SHA-256 from one pass over the file (GetFileDigests), in
// md5sum's and sha256sum's lower-case form, and the seconds the hash took.
//
//   bench_md5 [--sha256] FILE
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "download/file_digest.h"
#include "download/md5.h"
#include "platform/text/text.h"

namespace {
std::string Lower(const std::wstring& digest) {
  std::string text = platform::WideToUtf8String(digest);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  const bool sha = argc == 3 && std::strcmp(argv[1], "--sha256") == 0;
  if (argc != 2 && !sha) {
    std::fprintf(stderr, "usage: bench_md5 [--sha256] FILE\n");
    return 2;
  }
  const std::wstring path = platform::Utf8ToWideString(argv[argc - 1]);
  const auto t0 = std::chrono::steady_clock::now();
  FileDigests d;
  if (sha) {
    d = GetFileDigests(path, DigestSet::kMd5AndSha256);
  } else {
    d.md5 = GetFileMd5(path);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (d.md5.empty() || (sha && d.sha256.empty())) {
    std::fprintf(stderr, "cannot read %s\n", argv[argc - 1]);
    return 1;
  }
  if (sha) {
    std::printf("%s %s %.3f\n", Lower(d.md5).c_str(), Lower(d.sha256).c_str(), s);
  } else {
    std::printf("%s %.3f\n", Lower(d.md5).c_str(), s);
  }
  return 0;
}
