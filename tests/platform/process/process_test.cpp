/*
 * Checks how the process layer splits and quotes command lines by the Windows rules, starts
 * children and reports their exit codes, signals and timeouts, and starts programs or web
 * addresses for the desktop user. Command-line tests are tables of text and expected argument
 * lists run through SplitCommandLine, and QuoteArgument is checked by joining quoted arguments and
 * splitting them back. The desktop-user tests need root and steer DesktopUser through SUDO_UID,
 * SUDO_GID and PKEXEC_UID with EnvScope, which restores each variable when it leaves scope.
 * ShellOpenUrl is pointed at scratch XDG data and config folders, so the default http handler is a
 * recorder script.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Each row pairs a line with the arguments expected. Backslashes follow the counting rule: 2n
// backslashes before a quote give n and the quote acts, 2n+1 give n and a literal quote, and
// backslashes before anything else stay. So a\\"b c" gives a\b c: the two backslashes halve to one
// and the quote opens the blanked part.
TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    std::string text;
    Args args;
  } cases[] = {
      {R"("C:\Program Files\qiv.exe" OnlyForkInstallDependent=1 HostLang=en)",
       {R"(C:\Program Files\qiv.exe)", "OnlyForkInstallDependent=1", "HostLang=en"}},
      {R"(prog a   b	c)", {"prog", "a", "b", "c"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog a\\b)", {"prog", R"(a\\b)"}},            // backslashes before no quote stay
      {R"(prog a\"b)", {"prog", R"(a"b)"}},             // odd: literal quote
      {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},       // even: halves, quote acts
      {R"(prog "a""b" c)", {"prog", R"(a"b)", "c"}},    // doubled quote inside quotes
      {R"(prog "" x)", {"prog", "", "x"}},              // empty quoted argument
      {R"(prog "unterminated here)", {"prog", "unterminated here"}},
      {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},          // program name: no escapes
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::SplitCommandLine(c.text), c.args);
  }
  // With the second argument false, a plain first word and a quoted pair split the same way as in
  // the table.
  EXPECT_EQ(platform::SplitCommandLine(R"(a "b c")", false), (Args{"a", "b c"}));
}

TEST(SplitCommandLine, QuoteArgumentRoundTrips) {
  // The arguments cover what QuoteArgument must escape: empty, a blank, a tab, an embedded quote,
  // a trailing backslash and backslashes before a quote.
  Args args = {"prog", "", "plain", "with blank", R"(quo"te)", R"(trail\)", R"(both\ "x"\\)", "tab\there"};
  std::string line;
  // Joins the quoted arguments with single blanks, as a command line holds them.
  for (const auto& a : args) line += (line.empty() ? "" : " ") + platform::QuoteArgument(a);
  EXPECT_EQ(platform::SplitCommandLine(line, false), args);
}

TEST(Process, ExitCodesSignalsAndTimeouts) {
  platform::Process p;
  // StartCommandLine splits one text line, so the quoted script reaches sh as one argument. Wait
  // takes milliseconds and returns true once the child has ended.
  ASSERT_TRUE(p.StartCommandLine(R"(/bin/sh -c "exit 7")"));
  ASSERT_TRUE(p.Wait(5000));
  EXPECT_EQ(p.exit_code(), 7);

  platform::Process sig;
  ASSERT_TRUE(sig.Start({"/bin/sh", "-c", "kill -TERM $$"}));
  ASSERT_TRUE(sig.Wait(5000));
  // A child ended by a signal reports 128 plus the signal number, as a shell does: SIGTERM is 15,
  // so the code is 143.
  EXPECT_EQ(sig.exit_code(), 128 + 15);

  platform::Process slow;
  ASSERT_TRUE(slow.Start({"sleep", "30"}));
  // When the time runs out, Wait returns false and leaves the child running.
  EXPECT_FALSE(slow.Wait(100));
  EXPECT_TRUE(slow.running());
  slow.Terminate();
  // After Terminate the exit code reads -1, not a signal code.
  EXPECT_EQ(slow.exit_code(), -1);
  EXPECT_FALSE(slow.running());

  platform::Process missing;
  // A program that cannot be started makes Start fail and leaves a nonzero error.
  EXPECT_FALSE(missing.Start({"/no/such/program"}));
  EXPECT_NE(missing.error(), 0);
}

TEST(Process, HiddenChildGetsArgumentsVerbatimWithoutAShell) {
  std::string out = ::testing::TempDir() + "args.txt";
  platform::Process p;
  platform::SpawnOptions opt;
  opt.extra_env = {"QIV_PROBE=yes"};
  // $(...) and ; stay literal: no shell ever sees the command line.
  std::string line = R"(/bin/sh -c "printf '%s|' \"$0\" \"$1\" \"$QIV_PROBE\" > )" + out + R"(" "a b" "$(touch /tmp/x);")";
  // With -c, the first word after the script becomes $0 and the next $1. So a b lands in $0 and
  // the $(...) text in $1, and QIV_PROBE comes only from extra_env.
  ASSERT_TRUE(p.StartCommandLine(line, opt));
  ASSERT_TRUE(p.Wait(5000));
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a b|$(touch /tmp/x);|yes|");
}

using qiv::test::EnvScope;

// Root started through sudo or pkexec: the user who asked is the desktop user.
TEST(DesktopUser, IsTheUserWhoAskedForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Rows set the rules: SUDO_UID is read before PKEXEC_UID, pkexec takes the group from the
  // password entry, and a uid of 0 or a value that is not a number gives no user. gid is compared
  // only when a user comes back.
  struct Case {
    const char* name;
    std::optional<std::string> sudo_uid, sudo_gid, pkexec_uid;
    std::optional<uid_t> uid;
    gid_t gid = 0;
  } cases[] = {
      {"sudo", "65534", "65534", std::nullopt, 65534, 65534},
      {"sudo with another group", "65534", "100", std::nullopt, 65534, 100},
      {"pkexec: the group of the password entry", std::nullopt, std::nullopt, "65534", 65534, 65534},
      {"sudo wins over pkexec", "65534", "65534", "1", 65534, 65534},
      {"root who asked as root", "0", "0", std::nullopt, std::nullopt},
      {"not a number", "65x", "0", std::nullopt, std::nullopt},
      {"nobody asked", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvScope a("SUDO_UID", c.sudo_uid), b("SUDO_GID", c.sudo_gid), d("PKEXEC_UID", c.pkexec_uid);
    std::optional<platform::UserIdentity> user = platform::DesktopUser();
    ASSERT_EQ(user.has_value(), c.uid.has_value());
    if (!user) continue;
    EXPECT_EQ(user->uid, *c.uid);
    EXPECT_EQ(user->gid, c.gid);
    // Supplementary groups are expected to be filled in as well.
    EXPECT_FALSE(user->groups.empty());
  }
}

TEST(ShellStartForUser, StartsAsTheDesktopUserInTheFolderGiven) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  qiv::test::ScratchDir scratch("qiv-user-start");
  // Opens the folder to everyone, so the child running as uid 65534 can write in it.
  fs::permissions(scratch.path(), fs::perms::all);
  const fs::path out = scratch / "who.txt";
  EnvScope a("SUDO_UID", "65534"), b("SUDO_GID", "65534"), d("PKEXEC_UID", std::nullopt);
  // The script writes a part file and renames it, so the file polled for only appears whole.
  ASSERT_EQ(platform::ShellStartForUser({"/bin/sh", "-c", "echo \"$(id -u) $(id -g) $(pwd) $HOME\" > who.part && mv who.part who.txt"},
                                        scratch.path().string()),
            platform::kShellStarted);
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return fs::exists(out); }));
  std::string home = platform::DesktopUser()->home;
  // DesktopUser's home ends in a slash and $HOME does not, so the slash is dropped before
  // comparing.
  if (!home.empty()) home.pop_back();
  EXPECT_EQ(qiv::test::ReadAll(out), "65534 65534 " + scratch.path().string() + " " + home + "\n");

  // A start that fails says why, the way the shell does.
  EXPECT_EQ(platform::ShellStartForUser({(scratch / "missing").string()}, ""), platform::kShellFileNotFound);
  ASSERT_TRUE(qiv::test::WriteAll(scratch / "plain", "not a program"));
  // Failures map to shell codes: a missing file gives kShellFileNotFound, and a file that is not
  // executable gives kShellAccessDenied.
  EXPECT_EQ(platform::ShellStartForUser({(scratch / "plain").string()}, ""), platform::kShellAccessDenied);
}

// Web addresses go to the desktop's default handler: here a recorder set up
// as the handler of http in a scratch data and configuration folder.
TEST(ShellOpenUrl, HandsTheAddressToTheDefaultHandler) {
  qiv::test::ScratchDir scratch("qiv-open-url");
  const fs::path record = scratch / "opened.txt";
  fs::create_directories(scratch / "data/applications");
  fs::create_directories(scratch / "config");
  ASSERT_TRUE(qiv::test::WriteAll(scratch / "data/applications/qiv-recorder.desktop",
                                  "[Desktop Entry]\nType=Application\nName=recorder\nExec=/bin/sh -c 'echo \"$1\" >> " +
                                      record.string() + "' sh %u\nMimeType=x-scheme-handler/http;\n"));
  ASSERT_TRUE(qiv::test::WriteAll(scratch / "config/mimeapps.list",
                                  "[Default Applications]\nx-scheme-handler/http=qiv-recorder.desktop\n"));
  // XDG_DATA_DIRS names a folder that does not exist, so only the scratch recorder can be found.
  // SUDO_UID and PKEXEC_UID are cleared, so DesktopUser finds no other user.
  EnvScope data("XDG_DATA_HOME", (scratch / "data").string()), dirs("XDG_DATA_DIRS", (scratch / "none").string()),
      config("XDG_CONFIG_HOME", (scratch / "config").string()), sudo("SUDO_UID", std::nullopt),
      pk("PKEXEC_UID", std::nullopt);
  // The ? and & in the address must reach the recorder unchanged through %u.
  EXPECT_EQ(platform::ShellOpenUrl("http://example.invalid/page?a=1&b=two"), platform::kShellStarted);
  // The shell makes the file before echo writes into it: wait for the whole line.
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return qiv::test::ReadAll(record).ends_with('\n'); }));
  EXPECT_EQ(qiv::test::ReadAll(record), "http://example.invalid/page?a=1&b=two\n");
  // No handler for the scheme: nothing opened.
  EXPECT_EQ(platform::ShellOpenUrl("qiv-no-such-scheme://x"), platform::kShellNoAssociation);
}

}  // namespace
