// The qiv-res command line: its answers, exit codes and what it leaves on
// disk. The binary it works on is a copy of this test program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/resources/resources.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

namespace {

using qiv::test::ReadAll;
using qiv::test::WriteAll;
using Result = qiv::test::RunResult;

// Each test gets its own temporary folder holding the input files and, under work/, a copy of the
// running test executable, so qiv-res edits a real ELF binary that the test can load and run again
// afterwards.
class QivRes : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template must be a writable array; dir_ then takes
    // the filled-in name.
    char tmpl[] = "/tmp/qiv-res-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "work");
    bin_ = dir_ / "work" / "app";
    // /proc/self/exe is this test program, so the copy is an ELF file that still runs after
    // restamping, which the --gtest_list_tests call at the end of the first test relies on.
    fs::copy_file("/proc/self/exe", bin_);
    ASSERT_EQ(chmod(bin_.c_str(), 0755), 0);
    // "<Product>A</Product>" is 20 bytes, the size that the list output and the symbolic link test
    // expect; b.xml is longer, so a replace changes the stored size.
    WriteAll(dir_ / "a.xml", "<Product>A</Product>");
    WriteAll(dir_ / "b.xml", "<Product>B, longer</Product>");
    // A zero-length input, listed with size 0 once added.
    WriteAll(dir_ / "empty", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Tool(std::vector<std::string> args, const char* objcopy = nullptr) {
    // Every call goes to the qiv-res program at QIV_RES; the args that follow are its command
    // line.
    args.insert(args.begin(), QIV_RES);
    return Spawn(args, objcopy);
  }

  Result Spawn(std::vector<std::string> args, const char* objcopy = nullptr) {
    // Both forms name QIV_OBJCOPY, but only the first gives it a value, which the failure test
    // points at /bin/false or at a path that does not exist.
    return qiv::test::RunProgram(args, {objcopy ? std::string("QIV_OBJCOPY=") + objcopy : "QIV_OBJCOPY"});
  }

  // Files other than the binary in its folder (temporary leftovers).
  size_t Leftovers() const {
    // Counts every entry in work/ except the binary, so any temporary file a write leaves behind
    // makes the result non-zero.
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "work")) n += e.path() != bin_;
    return n;
  }

  fs::path dir_, bin_;
};

// One binary goes through the whole cycle; each step depends on the state the step before left.
TEST_F(QivRes, AddListExtractReplaceRemove) {
  const std::string b = bin_.string();
  Result r = Tool({"list", b});
  EXPECT_EQ(r.code, 0) << r.err;
  // A fresh copy has no resources: exit 0 and empty output.
  EXPECT_EQ(r.out, "");

  // The type is given in lower case here and listed as XML below, so types match without regard to
  // case.
  ASSERT_EQ(Tool({"add", b, "xml", "106", (dir_ / "a.xml").string()}).code, 0);
  ASSERT_EQ(Tool({"add", b, "EXE", "105", (dir_ / "empty").string()}).code, 0);
  r = Tool({"list", b});
  ASSERT_EQ(r.code, 0);
  // Rows are sorted by type, EXE before XML, with type, id and size in bytes in fixed columns: 0
  // for the empty file, 20 for a.xml.
  EXPECT_EQ(r.out,
            "EXE                     105          0\n"
            "XML                     106         20\n");

  // add refuses an existing resource, replace and remove a missing one.
  r = Tool({"add", b, "XML", "106", (dir_ / "b.xml").string()});
  // Exit code 1 is a refused operation, kept apart from the usage errors that exit with 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("already"), std::string::npos) << r.err;
  r = Tool({"replace", b, "XML", "131", (dir_ / "b.xml").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no resource XML 131"), std::string::npos) << r.err;
  EXPECT_EQ(Tool({"remove", b, "XML", "131"}).code, 1);

  ASSERT_EQ(Tool({"replace", b, "XML", "106", (dir_ / "b.xml").string()}).code, 0);
  ASSERT_EQ(Tool({"extract", b, "XML", "106", (dir_ / "x.xml").string()}).code, 0);
  EXPECT_EQ(ReadAll(dir_ / "x.xml"), "<Product>B, longer</Product>");
  // "-" as the output sends the resource to standard output.
  r = Tool({"extract", b, "xml", "106", "-"});
  EXPECT_EQ(r.out, "<Product>B, longer</Product>");
  r = Tool({"extract", b, "XML", "107", (dir_ / "y.xml").string()});
  EXPECT_EQ(r.code, 1);
  // A failed extract creates no output file at all.
  EXPECT_FALSE(fs::exists(dir_ / "y.xml"));

  ASSERT_EQ(Tool({"remove", b, "EXE", "105"}).code, 0);
  // The bundle is read back through the platform library, not through the tool, so what was
  // written is checked independently.
  auto bundle = platform::ReadBundleFromFile(b);
  ASSERT_TRUE(bundle);
  ASSERT_EQ(bundle->resources().size(), 1u);
  EXPECT_EQ(bundle->resources()[0].type, "XML");

  // stamp adds and replaces several at once; version reads the result.
  WriteAll(dir_ / "v.txt", "FileVersion=3.0.3.1\nProductVersion=3.0.0.0\n");
  // stamp takes TYPE:ID:FILE triples; XML 106 already exists and is replaced, while VERSION 1 and
  // ZIPRES 133 are new.
  r = Tool({"stamp", b, "XML:106:" + (dir_ / "a.xml").string(), "VERSION:1:" + (dir_ / "v.txt").string(),
            "ZIPRES:133:" + (dir_ / "b.xml").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Tool({"version", b});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "FileVersion=3.0.3.1\nProductVersion=3.0.0.0\n");
  auto xml = platform::LoadResourceFromFile(b, "XML", 106);
  ASSERT_TRUE(xml);
  EXPECT_EQ(std::string(xml->begin(), xml->end()), "<Product>A</Product>");

  struct stat st;
  ASSERT_EQ(stat(bin_.c_str(), &st), 0);
  // The 0755 mode set in SetUp survives the rewrite.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Leftovers(), 0u);
  // The restamped binary still runs.
  EXPECT_EQ(Spawn({b, "--gtest_list_tests"}).code, 0);
}

// Each case is a malformed command line: a missing or unknown command, too few or too many
// arguments, a type with a dash, an id that is not a number, negative or one past the 32-bit
// range, a 17-letter type, and stamp triples that are missing or incomplete.
TEST_F(QivRes, BadCommandLinesExitWithTwo) {
  const std::string b = bin_.string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", b},
      {"list"},
      {"list", b, "extra"},
      {"extract", b, "XML", "106"},
      {"extract", b, "X-L", "106", "out"},
      {"extract", b, "XML", "abc", "out"},
      {"extract", b, "XML", "-1", "out"},
      {"extract", b, "XML", "4294967296", "out"},
      {"add", b, "SEVENTEEN_LETTERS", "1", "f"},
      {"stamp", b},
      {"stamp", b, "XML:106"},
      {"stamp", b, "XML::f"},
      {"stamp", b, "XML:1x:f"},
      {"remove", b, "XML"},
  };
  // After every case the binary must be byte for byte as before, so usage errors write nothing.
  const std::string before = ReadAll(bin_);
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result r = Tool(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadAll(bin_), before);
}

TEST_F(QivRes, FailuresLeaveTheBinaryAsItWas) {
  const std::string b = bin_.string();
  // The resource added here gives the later replace calls something to replace and the damage test
  // a copy of a.xml to corrupt.
  ASSERT_EQ(Tool({"add", b, "XML", "106", (dir_ / "a.xml").string()}).code, 0);
  const std::string before = ReadAll(bin_);

  // A missing input file, a broken objcopy, a binary that is not ELF.
  Result r = Tool({"replace", b, "XML", "106", (dir_ / "missing.xml").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("missing.xml"), std::string::npos) << r.err;
  // /bin/false runs but exits non-zero; the next call names an objcopy that cannot be started at
  // all.
  r = Tool({"replace", b, "XML", "106", (dir_ / "b.xml").string()}, "/bin/false");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("objcopy"), std::string::npos) << r.err;
  r = Tool({"replace", b, "XML", "106", (dir_ / "b.xml").string()}, "/nonexistent/objcopy");
  EXPECT_EQ(r.code, 1);
  // Neither objcopy failure changes the binary or leaves a temporary file behind.
  EXPECT_EQ(ReadAll(bin_), before);
  EXPECT_EQ(Leftovers(), 0u);

  WriteAll(dir_ / "work" / "notelf", "#!/bin/sh\necho hi\n");
  r = Tool({"add", (dir_ / "work" / "notelf").string(), "XML", "1", (dir_ / "a.xml").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not an ELF file"), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "work" / "notelf"), "#!/bin/sh\necho hi\n");
  fs::remove(dir_ / "work" / "notelf");

  // A damaged bundle is reported, not overwritten blindly.
  std::string damaged = before;
  // The same text is also a string literal of this program, so rfind takes the last occurrence,
  // which the test treats as the bundle's stored copy.
  size_t at = damaged.rfind("<Product>A");
  ASSERT_NE(at, std::string::npos);
  // One changed byte must be caught by the bundle's checksum.
  damaged[at] = '(';
  WriteAll(bin_, damaged);
  r = Tool({"list", b});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("checksum"), std::string::npos) << r.err;
  r = Tool({"replace", b, "XML", "106", (dir_ / "b.xml").string()});
  EXPECT_EQ(r.code, 1);
  // replace refuses a damaged bundle and leaves its bytes untouched.
  EXPECT_EQ(ReadAll(bin_), damaged);
  r = Tool({"list", (dir_ / "nothing").string()});
  EXPECT_EQ(r.code, 1);
}

TEST_F(QivRes, ReplacesThroughASymbolicLink) {
  const fs::path link = dir_ / "link";
  // The link sits outside work/ and points at the binary there.
  fs::create_symlink(bin_, link);
  ASSERT_EQ(Tool({"add", link.string(), "XML", "106", (dir_ / "a.xml").string()}).code, 0);
  // The tool writes through the link to its target; the link itself stays a link.
  EXPECT_TRUE(fs::is_symlink(link));
  auto data = platform::LoadResourceFromFile(bin_.string(), "XML", 106);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 20u);
}

// Root restamping a file of another user keeps its owner and its mode,
// set-id bits included.
TEST_F(QivRes, KeepsOwnerAndModeWhenRoot) {
  // Giving a file to another user takes root, so other runs skip.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  ASSERT_EQ(chown(bin_.c_str(), 1234, 2345), 0);
  // The set-user-id bit with 0751, to be kept along with both ids.
  ASSERT_EQ(chmod(bin_.c_str(), 04751), 0);
  ASSERT_EQ(Tool({"add", bin_.string(), "XML", "106", (dir_ / "a.xml").string()}).code, 0);
  struct stat st;
  ASSERT_EQ(stat(bin_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
}

}  // namespace
