// qiv-fetch's command line as a user meets it: bad invocations end with 2
// and one message naming what is wrong, --help and --version answer on the
// standard output, a URL the downloader cannot read ends with 255.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

using namespace qiv::test;

namespace {

// QIV_FETCH_BINARY is a macro supplied at build time; its value is the tool path each run starts.
const std::string kTool = QIV_FETCH_BINARY;
// The second line of every bad-invocation message, checked byte for byte.
const std::string kHint = "Try 'qiv-fetch --help' for more information.\n";

// Prepends the tool path as the program's first argument and sets TMPDIR to the test's scratch
// folder.
RunResult Fetch(std::vector<std::string> args, const ScratchDir& tmp) {
  args.insert(args.begin(), kTool);
  return RunProgram(args, {"TMPDIR=" + tmp.path().string()});
}

// Every case must fail with code 2, a single message line and the hint on stderr, and nothing on
// stdout.
TEST(QivFetchCli, BadInvocationsSayWhatIsWrong) {
  ScratchDir tmp("qiv-fetch-cli");
  const std::string url = "http://127.0.0.1:9/a.bin";
  struct {
    std::vector<std::string> args;
    std::string message;  // after "qiv-fetch: ", before the hint
  } cases[] = {
      {{"--bogus", url}, "unknown option '--bogus'"},
      {{url, "-x"}, "unknown option '-x'"},
      {{url, "--bogus=1"}, "unknown option '--bogus'"},
      {{url, "--dir"}, "option '--dir' needs a value (--dir DIR)"},
      {{url, "--dir="}, "option '--dir' needs a folder, not an empty text"},
      {{url, "--name", ""}, "option '--name' needs a file name, not an empty text"},
      {{url, "--connections", "0"}, "option '--connections' takes a whole number from 1 to 63, not '0'"},
      {{url, "--connections", "64"}, "option '--connections' takes a whole number from 1 to 63, not '64'"},
      {{url, "--connections=six"}, "option '--connections' takes a whole number from 1 to 63, not 'six'"},
      {{url, "--task-id", "-3"}, "option '--task-id' takes a whole number from 1 to 2147483647, not '-3'"},
      {{url, "--task-id", "2147483648"},
       "option '--task-id' takes a whole number from 1 to 2147483647, not '2147483648'"},
      {{url, "--retry-pause", "1.5"}, "option '--retry-pause' takes milliseconds from 0 to 600000, not '1.5'"},
      {{url, "--force=yes"}, "option '--force' takes no value"},
      {{url, "http://127.0.0.1:9/b.bin"},
       "only one URL can be given; 'http://127.0.0.1:9/a.bin' came before 'http://127.0.0.1:9/b.bin'"},
      {{"--dir", "somewhere"}, "no URL given"},
      {{""}, "the URL is empty"},
      {{url, "--version", "1.2.3"},
       "option '--version' shows the program's version and takes nothing else "
       "(the expected file version is --file-version V)"},
  };
  for (const auto& c : cases) {
    RunResult r = Fetch(c.args, tmp);
    SCOPED_TRACE(c.message);
    // 2 is the exit code for every invocation the parser rejects.
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("qiv-fetch: " + c.message + "\n" + kHint, r.err);
    EXPECT_EQ("", r.out);
  }
}

TEST(QivFetchCli, HelpVersionAndUsage) {
  ScratchDir tmp("qiv-fetch-cli");
  RunResult help = Fetch({"--help"}, tmp);
  EXPECT_EQ(0, help.code);
  // Help goes to stdout with code 0 and begins with the usage line.
  EXPECT_EQ(0u, help.out.rfind("usage: qiv-fetch URL [options]\n", 0)) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("\nExit codes:\n"));
  EXPECT_EQ("", help.err);
  // Comparing the full text shows -h after a URL gives exactly the same help.
  EXPECT_EQ(help.out, Fetch({"http://127.0.0.1:9/a.bin", "-h"}, tmp).out) << "-h anywhere is the help";

  RunResult version = Fetch({"--version"}, tmp);
  EXPECT_EQ(0, version.code);
  // "qiv-fetch " and a dotted version of the product.
  const std::string head = "qiv-fetch ";
  // The version is printed after "qiv-fetch " on stdout.
  ASSERT_EQ(0u, version.out.rfind(head, 0)) << version.out;
  std::string number = version.out.substr(head.size());
  // At least four characters, for example "1.2\n", made of digits and dots only, starting with a
  // digit and holding at least one dot.
  EXPECT_TRUE(number.size() >= 4 && number.back() == '\n' && std::isdigit(static_cast<unsigned char>(number[0])) &&
              number.find_first_not_of("0123456789.\n") == std::string::npos && number.find('.') != std::string::npos)
      << version.out;

  // With no arguments at all, the usage line goes to stderr with code 2, without the hint line
  // used for other errors.
  RunResult bare = Fetch({}, tmp);
  EXPECT_EQ(2, bare.code);
  EXPECT_EQ("usage: qiv-fetch URL [options]   (qiv-fetch --help lists them)\n", bare.err);
  EXPECT_EQ("", bare.out);
}

// These URLs pass the parser but are refused when the download starts: one has no path, port 99999
// is above 65535, and %0D%0A is a percent-encoded CR LF.
TEST(QivFetchCli, UrlTheDownloaderCannotReadEndsWith255) {
  ScratchDir tmp("qiv-fetch-cli");
  struct {
    std::string url;
    std::string reason;
  } cases[] = {
      {"http://127.0.0.1:9", "'http://127.0.0.1:9' is not a URL with a host and a path (http://host[:port]/path)"},
      {"http://127.0.0.1:99999/a.bin",
       "'http://127.0.0.1:99999/a.bin' is not a URL with a host and a path (http://host[:port]/path)"},
      {"http://127.0.0.1:9/a%0D%0AX: y.bin", "the URL holds control characters"},
  };
  for (const auto& c : cases) {
    // An output folder is named so that only the URL can be at fault.
    RunResult r = Fetch({c.url, "--dir", (tmp / "out").string()}, tmp);
    EXPECT_EQ(255, r.code) << c.url;
    // The message carries no hint line, unlike parse errors.
    EXPECT_EQ("qiv-fetch: the download could not start: " + c.reason + "\n", r.err);
  }
}

}  // namespace
