/*
 * Compares the program's file digests with the md5sum and sha256sum tools over random files whose
 * sizes sit on either side of block and piece edges, and checks that a file changing size during
 * the read yields an empty digest. It then tests the return codes of CreateSizedFile, the path
 * splitting and sanitizing helpers, and StopThread on threads that end and threads that overrun.
 * Each test works in its own mkdtemp folder under /tmp. Builds with QIV_SLOW_ONLY get only the 300
 * MiB case.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "download/file_digest.h"
#include "download/file_helpers.h"
#include "download/md5.h"
#include "platform/sync/sync.h"
#include "testing/cdn/cdn_fixture.h"
#include "tests/download/test_support.h"

using qiv::test::LogCapture;

namespace {
std::string Scratch() {
  // mkdtemp rewrites the XXXXXX in this buffer in place, so the returned string names the folder
  // it made; on failure the result is empty.
  char pattern[] = "/tmp/qiv-md5-XXXXXX";
  return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

void WriteRandom(const std::string& path, int64_t size, uint32_t seed) {
  // Seeding with a fixed value makes each size's content repeatable across runs.
  std::mt19937_64 rng(seed);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<uint64_t> buf(1 << 17);
  for (int64_t done = 0; done < size;) {
    for (auto& v : buf) v = rng();
    // Writes whole 1 MiB chunks (1<<17 words of 8 bytes) and shortens the last one. For example,
    // 64 MiB + 1 takes 64 full chunks and then a single byte.
    size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size() * 8)));
    ASSERT_EQ(n, std::fwrite(buf.data(), 1, n, f));
    done += static_cast<int64_t>(n);
  }
  std::fclose(f);
}

// The independent side: md5sum, upper-cased.
std::wstring Md5sum(const std::string& path) {
  // The path is quoted for the shell; the tool's output line begins with the 32 hex digits of the
  // digest.
  std::string cmd = "md5sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char line[128] = {};
  std::fgets(line, sizeof line, p);
  ::pclose(p);
  std::wstring out;
  // Upper-cased so the result compares equal to GetFileMd5's text.
  for (int i = 0; i < 32; ++i) out.push_back(static_cast<wchar_t>(std::toupper(line[i])));
  return out;
}

// Widens byte by byte, which suits the ASCII paths mkdtemp produces.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void CheckSizes(const std::vector<int64_t>& sizes) {
  std::string dir = Scratch();
  for (int64_t size : sizes) {
    std::string path = dir + "/f" + std::to_string(size);
    // Using the size as the seed gives every file different content.
    WriteRandom(path, size, static_cast<uint32_t>(size));
    EXPECT_EQ(Md5sum(path), GetFileMd5(W(path))) << size;
    ::unlink(path.c_str());
  }
  ::rmdir(dir.c_str());
}
}  // namespace

#ifdef QIV_SLOW_ONLY
TEST(FileMd5Slow, MatchesMd5sumOn300MiB) { CheckSizes({300ll << 20}); }
#else
TEST(FileMd5, MatchesMd5sumAcrossBlockAndPieceEdges) {
  // An empty file must still give the MD5 of empty input rather than an empty string.
  EXPECT_EQ(L"D41D8CD98F00B204E9800998ECF8427E", [] {
    std::string dir = Scratch();
    std::string p = dir + "/empty";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fclose(f);
    return GetFileMd5(W(p));
  }());
  // 55 bytes is the longest input whose padding (55+1+8) fits one 64-byte block, while 56 needs a
  // second block; 63/64/65 straddle a block edge, and the larger sizes fall beside multiples of 64
  // MiB.
  CheckSizes({1, 55, 56, 63, 64, 65, 1000003, 64ll << 20, (64ll << 20) + 1, (128ll << 20) - 1});
}

TEST(FileMd5, ShrinkingMissingAndOddFilesGiveNoDigest) {
  std::string dir = Scratch();
  std::string path = dir + "/shrinks";
  WriteRandom(path, 3000, 7);
  // Cut the file after the first piece of 1,000 bytes was read.
  std::wstring digest = GetFileMd5Pieces(W(path), 1000, [&](int64_t done) {
    // The callback receives the bytes read so far. Cutting the file to 1500 after the first
    // 1000-byte piece makes the next piece short, so the digest must come back empty.
    if (done == 1000) {
      ASSERT_EQ(0, ::truncate(path.c_str(), 1500));
    }
  });
  EXPECT_EQ(L"", digest);
  EXPECT_EQ(L"", GetFileMd5(W(dir + "/missing")));
  // A folder and an empty path both count as having no digest.
  EXPECT_EQ(L"", GetFileMd5(W(dir)));  // a folder
  EXPECT_EQ(L"", GetFileMd5(L""));
  // The same piece size on an unchanged file gives the real digest.
  EXPECT_EQ(Md5sum(path), GetFileMd5Pieces(W(path), 1000, nullptr));
}

// MD5 and SHA-256 of one file from one read of each piece: both equal the
// tools' digests, across the pieces' edges, and a file that changes size
// underway has neither.
TEST(FileDigests, BothFromOnePassOverTheFile) {
  auto sha256sum = [](const std::string& path) {
    FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    char line[160] = {};
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    ::pclose(p);
    std::wstring out;
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<wchar_t>(std::toupper(line[i])));
    return out;
  };
  std::string dir = Scratch();
  for (int64_t size : {0, 1, 999, 1000, 1001, 5000}) {
    SCOPED_TRACE(size);
    std::string path = dir + "/f" + std::to_string(size);
    WriteRandom(path, size, static_cast<uint32_t>(size) + 3);
    int pieces = 0;
    // One callback per 1000-byte piece, rounded up: 1001 bytes gives 2 calls and 0 bytes gives
    // none, which shows each byte is read exactly once for both digests.
    FileDigests d = GetFileDigestsPieces(W(path), DigestSet::kMd5AndSha256, 1000, [&](int64_t) { ++pieces; });
    EXPECT_EQ(d.md5, Md5sum(path));
    EXPECT_EQ(d.sha256, sha256sum(path));
    EXPECT_EQ(pieces, (size + 999) / 1000);  // every byte read once
    // Asking for MD5 alone leaves the SHA-256 field empty.
    EXPECT_EQ(GetFileDigests(W(path), DigestSet::kMd5).sha256, L"");
    EXPECT_TRUE(SameDigest(d.sha256, sha256sum(path)));
  }
  std::string path = dir + "/shrinks";
  WriteRandom(path, 3000, 9);
  FileDigests cut = GetFileDigestsPieces(W(path), DigestSet::kMd5AndSha256, 1000, [&](int64_t done) {
    if (done == 1000) ASSERT_EQ(0, ::truncate(path.c_str(), 1200));
  });
  EXPECT_EQ(cut.md5, L"");
  EXPECT_EQ(cut.sha256, L"");
  // SameDigest ignores case but never treats two empty digests as a match.
  EXPECT_FALSE(SameDigest(L"", L""));
  EXPECT_TRUE(SameDigest(L"ab12", L"AB12"));
  EXPECT_FALSE(IsSha256Text(std::wstring(63, L'a')));
  EXPECT_TRUE(IsSha256Text(std::wstring(64, L'F')));
}

TEST(SizedFile, CreatesReservesAndCleansUp) {
  LogCapture log;
  std::string dir = Scratch();
  std::string path = dir + "/part.~P2S";
  struct stat st {};
  // An empty name gives 3; sizes of zero and below make an empty file and return 0.
  EXPECT_EQ(3, CreateSizedFile(L"", 10));
  EXPECT_EQ(0, CreateSizedFile(W(path), 0));
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0, st.st_size);
  EXPECT_EQ(0, CreateSizedFile(W(path), -5));
  // An existing file is replaced; the size is reserved, not sparse.
  EXPECT_EQ(0, CreateSizedFile(W(path), 3 << 20));
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(3 << 20, st.st_size);
  // st_blocks counts 512-byte units, so an allocation at least the file size shows the space is
  // reserved rather than sparse.
  EXPECT_GE(st.st_blocks * 512, 3 << 20);
  EXPECT_NE(std::string::npos, log.Text().find(" - create file=[" + path + "], hFile=["));
  // A folder that does not exist: 1 and no file.
  EXPECT_EQ(1, CreateSizedFile(W(dir + "/no/such/part"), 10));
  // A folder in the way of the name cannot be deleted or created over.
  EXPECT_EQ(1, CreateSizedFile(W(dir), 10));
  // On Linux, errno 21 is EISDIR: the folder cannot be deleted to clear the way for the name.
  EXPECT_TRUE(log.Has("[WARN]", "before create, delete file=[" + dir + "], error=[21]."));
}

TEST(SizedFile, FullDiskGivesTwoAndLeavesNoFile) {
  std::string mount_point = "/tmp/qiv-small-fs";
  ::mkdir(mount_point.c_str(), 0755);
  // A 1 MiB tmpfs mounted inside a private mount namespace, so a 4 MiB reservation cannot fit
  // there.
  QIV_RUN_IN_MOUNT_NAMESPACE("mount -t tmpfs -o size=1m tmpfs " + mount_point);
  std::string path = mount_point + "/big.~P2S";
  EXPECT_EQ(2, CreateSizedFile(W(path), 4 << 20));
  struct stat st {};
  EXPECT_NE(0, ::stat(path.c_str(), &st));  // deleted
  EXPECT_EQ(0, CreateSizedFile(W(path), 512 << 10));  // what fits still works
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(512 << 10, st.st_size);
}

TEST(PathHelpers, SplitPathAndName) {
  std::string dir = Scratch();
  struct Case {
    std::wstring path, folder, name, base, ext;
  } cases[] = {
      {L"/tmp/a/setup.exe", L"/tmp/a/", L"setup.exe", L"setup", L"exe"},
      {L"C:\\dl\\pkg.tar.gz", L"C:\\dl\\", L"pkg.tar.gz", L"pkg.tar", L"gz"},
      {L"name.exe?x=1", L"", L"name.exe?x=1", L"name", L"exe"},
      {L"noext", L"", L"noext", L"noext", L""},
      {L"/a/.hidden", L"/a/", L".hidden", L"", L"hidden"},
      {L"/a/b.", L"/a/", L"b.", L"b", L""},
      {W(dir), W(dir) + L"/", L"", L"", L""},  // an existing folder is all folder
  };
  for (const Case& c : cases) {
    std::wstring folder, name, base, ext;
    ASSERT_TRUE(SplitPath(c.path, &folder, &name));
    EXPECT_EQ(c.folder, folder);
    EXPECT_EQ(c.name, name);
    ASSERT_TRUE(SplitPathName(c.path, &folder, &base, &ext));
    EXPECT_EQ(c.base, base);
    EXPECT_EQ(c.ext, ext);
  }
  std::wstring folder, name, base, ext;
  // A 300-character folder component is refused outright.
  EXPECT_FALSE(SplitPath(L"/" + std::wstring(300, L'a') + L"/x", &folder, &name));
  EXPECT_FALSE(SplitExtension(std::wstring(300, L'b') + L".exe", &base, &ext));
  // An overlong extension is not refused; it comes back cut to 255 characters.
  ASSERT_TRUE(SplitExtension(L"x." + std::wstring(300, L'e'), &base, &ext));
  EXPECT_EQ(255u, ext.size());
}

TEST(PathHelpers, SanitizeAndTrailingSeparator) {
  struct Case {
    std::wstring in;
    bool whole;
    std::wstring out;
  } cases[] = {
      {L"C:\\a:b\\c?.exe", false, L"C:\\a_b\\c_.exe"},
      {L"C:/x*y/", false, L"C:/x_y/"},
      {L"/abs/p|q<r>\"", false, L"/abs/p_q_r__"},
      {L"a/b\\c:d", true, L"a_b_c_d"},
      {L"", false, L""},
      {L":", false, L"_"},
  };
  // With whole false, separators and a drive's colon stay as they are; with whole true, separators
  // are replaced as well.
  for (const Case& c : cases) EXPECT_EQ(c.out, SanitizePath(c.in, c.whole));
  std::wstring f = L"/tmp/x:y";
  // Sanitizes as well as appending '/' by default, and a second call changes nothing.
  EnsureTrailingSeparator(f);
  EXPECT_EQ(L"/tmp/x_y/", f);
  EnsureTrailingSeparator(f);
  EXPECT_EQ(L"/tmp/x_y/", f);
  std::wstring w = L"C:\\dl";
  EnsureTrailingSeparator(w, L'\\');
  EXPECT_EQ(L"C:\\dl\\", w);
  std::wstring too_long(300, L'a');
  // A 300-character name is left untouched rather than extended.
  EnsureTrailingSeparator(too_long);
  EXPECT_EQ(std::wstring(300, L'a'), too_long);
}

TEST(StopThreadTest, EndedThreadsAndAbandonedOnes) {
  // 1 means there was nothing left to wait for: a null handle or a thread that has already ended.
  EXPECT_EQ(1, StopThread(nullptr, 10));
  platform::Thread quick;
  ASSERT_TRUE(quick.Start([] {}));
  EXPECT_EQ(1, StopThread(&quick, 5000));

  // A thread that overruns: the caller is back after the limit, and the
  // thread goes on with state it owns (shared), holding no lock of ours.
  struct Shared {
    platform::Event release{true, false};
    std::atomic<bool> finished{false};
  };
  // Held through a shared_ptr captured by the thread, so the state outlives both the handle and
  // this scope.
  auto shared = std::make_shared<Shared>();
  {
    platform::Thread slow;
    ASSERT_TRUE(slow.Start([shared] {
      shared->release.Wait();
      shared->finished.store(true);
    }));
    auto t = std::chrono::steady_clock::now();
    // 0 means the 200 ms limit ran out; the timing checks confirm the caller waited about that
    // long and no more than 2 s.
    EXPECT_EQ(0, StopThread(&slow, 200));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(1, StopThread(&slow, 10));  // nothing left to wait for
  }  // the abandoned thread outlives its handle
  // The abandoned thread is still blocked; after the release it gets up to 200 polls of 10 ms to
  // finish.
  EXPECT_FALSE(shared->finished.load());
  shared->release.Set();
  for (int i = 0; i < 200 && !shared->finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(shared->finished.load());
}
#endif  // QIV_SLOW_ONLY
