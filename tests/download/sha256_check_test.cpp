// The SHA-256 a task is given: the finished file must have it besides an
// MD5 of its list, a file already in place counts only with it, and a file
// without it is refused and deleted like an MD5 mismatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>

#include "download/file_digest.h"
#include "download/md5.h"
#include "platform/text/text.h"
#include "tests/download/engine_fixture.h"

namespace qiv::test {
namespace {

// The independent side: sha256sum, as printed (lower case).
std::wstring Sha256sum(const std::string& path) {
  FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  char line[160] = {};
  if (p) {
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    ::pclose(p);
  }
  return W(std::string(line).substr(0, 64));
}

class Sha256Check : public Engine {
 protected:
  int Run(const std::string& file, const std::wstring& md5_list, const std::wstring& sha256) {
    Recorder r;
    dm->SetCallBack(&r);
    std::wstring url = Url(file);
    EXPECT_EQ(7, dm->AddTask(url.c_str(), W(dir).c_str(), nullptr, 7, nullptr,
                             md5_list.empty() ? nullptr : md5_list.c_str(), false, sha256.c_str()));
    int code = r.WaitResult(120000);
    dm->SetCallBack(&rec);
    return code;
  }
};

TEST_F(Sha256Check, FinishedFilesTable) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/app.exe", 700001, 11));
  const std::string source = cdn.root() + "/pkg/app.exe";
  const std::wstring md5 = GetFileMd5(W(source));
  const std::wstring sha = Sha256sum(source);
  ASSERT_EQ(sha.size(), 64u);
  std::wstring upper = sha;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  std::wstring wrong = sha;
  wrong[63] = wrong[63] == L'0' ? L'1' : L'0';

  struct Case {
    const char* name;
    std::wstring md5_list, sha256;
    int code;
  } cases[] = {
      {"MD5 and SHA-256 match", md5, sha, 0},
      {"SHA-256 in upper case", md5, upper, 0},
      {"SHA-256 alone", L"", sha, 0},
      {"MD5 matches, SHA-256 does not", L"0123456789ABCDEF0123456789ABCDEF," + md5, wrong, 11},
      {"SHA-256 alone, wrong", L"", wrong, 11},
      {"a SHA-256 that is no digest", md5, L"not-a-digest", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir + "app.exe").c_str());
    std::string before = ProgramLogText();
    EXPECT_EQ(Run("/pkg/app.exe", c.md5_list, c.sha256), c.code);
    std::string log = ProgramLogText().substr(before.size());
    if (c.code == 0) {
      EXPECT_TRUE(SameFile(source, dir + "app.exe"));
      EXPECT_EQ(CountLine(log, "check file sha256 failed!"), 0);
    } else {
      // Refused, deleted, and each of the engine's attempts refused it again.
      EXPECT_FALSE(Exists(dir + "app.exe"));
      EXPECT_FALSE(Exists(dir + "app.exe.~P2S"));
      EXPECT_EQ(CountLine(log, "handle download finished, check file sha256 failed! got=[" +
                                   platform::WideToUtf8String(upper) + "]."),
                CDownloadManager::kAttempts);
      EXPECT_EQ(CountLine(log, "handle download finished, check file md5 failed!"), 0);
    }
  }
}

// A file already at the target counts as present only with the SHA-256: its
// first MD5, its version or its size no longer vouch for it.
TEST_F(Sha256Check, AnExistingTargetNeedsTheSha256) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/app.exe", 300000, 21));
  ASSERT_TRUE(cdn.AddFile("/pkg/stale.exe", 300000, 22));  // same size, other bytes
  const std::string source = cdn.root() + "/pkg/app.exe";
  const std::wstring md5 = GetFileMd5(W(source));
  const std::wstring stale_md5 = GetFileMd5(W(cdn.root() + "/pkg/stale.exe"));
  const std::wstring sha = Sha256sum(source);

  struct Case {
    const char* name;
    std::wstring md5_list;  // what would have let the stale file pass
  } cases[] = {
      {"its MD5 is the list's first", stale_md5 + L"," + md5},
      {"only its size is checked", L"," + md5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(cdn.root() + "/pkg/stale.exe", dir + "app.exe",
                               std::filesystem::copy_options::overwrite_existing);
    int64_t before = RangedBytes();
    EXPECT_EQ(Run("/pkg/app.exe", c.md5_list, sha), 0);
    EXPECT_TRUE(SameFile(source, dir + "app.exe"));
    EXPECT_GT(RangedBytes(), before);  // downloaded anew
  }
  // The right file in place is taken without a transfer.
  int64_t before = RangedBytes();
  EXPECT_EQ(Run("/pkg/app.exe", md5 + L",", sha), 0);
  EXPECT_EQ(RangedBytes(), before);
  EXPECT_GE(CountLine(ProgramLogText(), "check file sha256 ok."), 1);
}

}  // namespace
}  // namespace qiv::test
