// What qiv-fetch tells its user at the end of a run against the test CDN:
// for every failure the engine can be driven into, the code, its meaning
// and the cause; after a stop, what was kept; after a success, one summary
// line; without a terminal, plain lines only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/md5.h"
#include "platform/text/text.h"
#include "testing/proxy/proxy_fixture.h"
#include "testing/tls/test_tls.h"
#include "tests/download/test_support.h"
#include "tests/tools/qiv-fetch/fetch_fixture.h"

using namespace qiv::test;

namespace {

// Splits on '\n'; a final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // The address is zeroed, so port 0 lets the kernel pick a free port, which getsockname reads
  // back. Since listen is never called, connecting to it is refused.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      // Stays 0 when the socket cannot be made or bound; the test asserts it is nonzero.
      port_ = ntohs(a.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  // Held for the object's life, so the port stays bound and keeps refusing.
  int fd_ = -1;
  uint16_t port_ = 0;
};

class QivFetchMessages : public FetchRun {
 protected:
  // The failure lines: code and meaning, the cause, where the log is.
  void ExpectFailure(const RunResult& r, int code, const std::string& meaning, const std::string& cause) {
    EXPECT_EQ(code, r.code);
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(3u, lines.size()) << r.err;
    EXPECT_EQ("qiv-fetch: failed with code " + std::to_string(code) + ": " + meaning, lines[0]);
    EXPECT_EQ("qiv-fetch: cause: " + cause, lines[1]);
    // Only the start of the log's path is fixed, so the third line is checked as a prefix.
    EXPECT_EQ(0u, lines[2].rfind("qiv-fetch: details: the engine's log, " + tmp.path().string() + "/qvFetch.log.", 0))
        << lines[2];
  }
};

TEST_F(QivFetchMessages, EachFailureSaysItsCodeMeaningAndCause) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/broken.bin", 1000, 1));
  qiv::testing::CdnRule broken;
  broken.status = 503;
  // Every request for broken.bin is answered with 503.
  ASSERT_TRUE(cdn.SetRule("*", "/pkg/broken.bin", broken));
  ASSERT_TRUE(cdn.AddFile("/pkg/loop.bin", 1000, 2));
  qiv::testing::CdnRule loop;
  loop.redirect = "/pkg/loop.bin";
  // broken.bin's neighbour loop.bin redirects to itself, so the redirect limit is reached.
  ASSERT_TRUE(cdn.SetRule("*", "/pkg/loop.bin", loop));
  ASSERT_TRUE(cdn.AddFile("/pkg/nolength.bin", 100000, 3));
  qiv::testing::CdnRule no_length;
  no_length.no_length = true;
  ASSERT_TRUE(cdn.SetRule("*", "/pkg/nolength.bin", no_length));
  ASSERT_TRUE(cdn.AddFile("/pkg/digest.bin", 100000, 4));
  // The real digest, computed from the served file and converted from a wide string to UTF-8, is
  // what the "got" part must show.
  std::string actual = platform::WideToUtf8String(GetFileMd5(platform::Utf8ToWideString(cdn.root() + "/pkg/digest.bin")));
  ASSERT_EQ(32u, actual.size());
  // Given in lower case; the cause echoes it upper-cased.
  const std::string wrong = "0123456789abcdef0123456789abcdef";
  const std::string blocker = Dir() + "/blocker";
  // A plain file, so "--dir blocker/sub" cannot be created and fails with ENOTDIR.
  ASSERT_TRUE(WriteAll(blocker, "in the way"));
  RefusingPort refusing;
  ASSERT_NE(0, refusing.port());
  const std::string refused_at = "127.0.0.1:" + std::to_string(refusing.port());
  // Announces 10 bytes of content but sends 30.
  ScriptedServer liar("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + std::string(30, 'x'));
  const std::string liar_at = "127.0.0.1:" + std::to_string(liar.port());

  struct Case {
    std::string what;
    std::string url;
    std::vector<std::string> extra;
    int code;
    std::string meaning;
    std::string cause;
  };
  const std::string examine = "the remote file could not be examined";
  const Case cases[] = {
      {"missing file", Url("/pkg/missing.bin"), {}, 5, examine,
       "the server answered \"404 Not Found\" from " + Peer()},
      {"server error", Url("/pkg/broken.bin"), {}, 5, examine, "the server answered \"503 Error\" from " + Peer()},
      {"redirect loop", Url("/pkg/loop.bin"), {}, 5, examine,
       "redirected more than 10 times; the last answer was \"302 Moved\" from " + Peer()},
      {"refused connection", "http://" + refused_at + "/pkg/a.bin", {}, 5, examine,
       "could not connect to " + refused_at + ": " + std::strerror(ECONNREFUSED)},
      {"unknown host", "http://no-such-host.invalid/pkg/a.bin", {}, 5, examine,
       "the host name \"no-such-host.invalid\" has no address"},
      {"no size", Url("/pkg/nolength.bin"), {}, 3, "the connections ended before the whole file had arrived",
       "the server named no size (its answer had no Content-Length), so the end of the file cannot be told"},
      {"folder in the way", Url("/pkg/digest.bin"), {"--dir", blocker + "/sub"}, 9,
       "the file could not be created, cut to size or moved into place",
       "could not write in the folder \"" + blocker + "/sub\": " + std::strerror(ENOTDIR) + " (creating \"" +
           blocker + "/sub/digest.bin.~P2S\")"},
      {"digest", Url("/pkg/digest.bin"), {"--md5", wrong}, 11,
       "the file matched none of the expected MD5 digests and was deleted",
       "expected 0123456789ABCDEF0123456789ABCDEF, got " + actual},
      {"more bytes than the size", "http://" + liar_at + "/pkg/liar.bin", {}, 12,
       "the server sent more bytes than the file's size; the file was deleted",
       "the server announced 10 bytes and sent more; the last answer came from " + liar_at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases run one after another against the same CDN; only the URL and extra arguments change.
    RunResult r = Fetch(c.url, c.extra);
    ExpectFailure(r, c.code, c.meaning, c.cause);
  }
}

// Refusals on the way to the server end at once (no retries) and name the
// peer and the cause: a certificate from an unknown CA, a certificate for
// another host, a proxy that asks for credentials or refuses those given.
TEST_F(QivFetchMessages, RefusedCertificatesAndProxiesNameThePeerAndTheCause) {
  // An entry without "=", such as "SSL_CERT_FILE" in the first case, removes that variable from
  // the run.
  qiv::testing::TrustedTestCa trust;  // the runs inherit SSL_CERT_FILE unless it is removed
  ASSERT_TRUE(trust.ok());
  qiv::testing::LeafOptions elsewhere;
  // The certificate names only other.test, so a connection made by IP address fails the name
  // check.
  elsewhere.names = {"DNS:other.test"};
  const qiv::testing::TestTls other = qiv::testing::TestTls::Get().Issue(elsewhere);
  cdn.UseTls(other.server_cert_pem, other.server_key_pem);
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/a.bin", 100000, 5));
  qiv::testing::ProxyServer proxy;
  ASSERT_TRUE(proxy.Start("127.0.0.5", "qiv", "secret"));
  const std::string proxy_at = "127.0.0.5:" + std::to_string(proxy.port());
  const std::string https = cdn.HttpsUrl(kAddress, "/pkg/a.bin");

  struct Case {
    std::string what;
    std::string url;
    std::vector<std::string> env;
    std::string cause;
  };
  const Case cases[] = {
      {"unknown CA", https, {"SSL_CERT_FILE"},
       "the certificate of " + Peer() + " was refused: unable to get local issuer certificate"},
      {"another host's certificate", https, {}, "the certificate of " + Peer() + " was refused: IP address mismatch"},
      {"proxy without credentials", https, {"https_proxy=http://" + proxy_at},
       "the proxy at " + proxy_at + " asks for credentials (none were given): \"407 Proxy Authentication Required\""},
      {"wrong credentials, plain http", Url("/pkg/a.bin"), {"http_proxy=http://qiv:wrong@" + proxy_at},
       "the proxy at " + proxy_at + " refused the credentials given: \"407 Proxy Authentication Required\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = Env();
    // Each case adds its variables after the fixture's environment.
    env.insert(env.end(), c.env.begin(), c.env.end());
    RunResult r = RunProgram(Command(c.url), env);
    ExpectFailure(r, 5, "the remote file could not be examined", c.cause);
  }
  // No refused run leaves the target file behind.
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/a.bin"));
  EXPECT_EQ(0, proxy.Stop());
}

TEST_F(QivFetchMessages, FullDiskNamesTheFolderAndTheSize) {
  const std::string small = "/tmp/qiv-fetch-small-fs";
  ::mkdir(small.c_str(), 0755);
  // A 1 MiB tmpfs, mounted in a separate mount namespace, cannot hold the 3 MiB file, so the run
  // ends with code 10.
  QIV_RUN_IN_MOUNT_NAMESPACE("mount -t tmpfs -o size=1m tmpfs " + small);
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/huge.bin", 3 << 20, 5));
  RunResult r = Fetch(Url("/pkg/huge.bin"), {"--dir", small});
  ExpectFailure(r, 10, "not enough disk space for the file",
                "the folder \"" + small + "\" has no room for 3.0 MiB (3145728 bytes)");
}

// Ctrl-C says what was kept and where; the same command then continues and
// its summary says it resumed. Without a terminal every line is plain.
TEST_F(QivFetchMessages, CtrlCKeepsThePartialFileAndTheNextRunResumes) {
  Begin();
  const int64_t size = 2 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/stop.bin", size, 6));
  qiv::testing::CdnRule slow;
  slow.rate = 100000;
  // Slows every path so the run is still transferring when it is interrupted.
  ASSERT_TRUE(cdn.SetRule("*", "*", slow));
  const std::string partial = Dir() + "/stop.bin.~P2S";
  {
    RunningProgram fetch(Command(Url("/pkg/stop.bin")), Env());
    ASSERT_TRUE(fetch.started());
    // Stopped once some bytes have arrived, so the stop can say how many are kept.
    auto some_arrived = [&] {
      for (const std::string& line : Lines(fetch.Out())) {
        if (line.rfind("progress ", 0) != 0) continue;
        size_t bytes = line.find("% ");
        if (bytes != std::string::npos && line.compare(bytes + 2, 2, "0/") != 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(WaitUntil(some_arrived)) << fetch.Out();
    fetch.Signal(SIGINT);
    // 13 is the exit code after a Ctrl-C stop.
    EXPECT_EQ(13, fetch.Wait());
    std::vector<std::string> err = Lines(fetch.Err());
    // One line when stopping begins and one when it has stopped.
    ASSERT_EQ(2u, err.size()) << fetch.Err();
    EXPECT_EQ("qiv-fetch: stopping; what has arrived is kept (Ctrl-C again quits at once)", err[0]);
    EXPECT_EQ(0u, err[1].rfind("qiv-fetch: stopped; ", 0)) << err[1];
    EXPECT_NE(std::string::npos, err[1].find(" of 2.0 MiB kept in \"" + partial +
                                             "\"; the same command continues from there"))
        << err[1];
  }
  // The partial file is 2097152 + 24 * 6 + 4 = 2097300 bytes, more than the file itself.
  ASSERT_EQ(size + 24 * 6 + 4, FileSizeOf(partial));
  ASSERT_TRUE(cdn.Clear());
  // The same command as the interrupted run, which must continue from the partial file.
  RunResult r = Fetch(Url("/pkg/stop.bin"));
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/stop.bin", Dir() + "/stop.bin"));
  std::vector<std::string> out = Lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(0u, out.back().rfind("saved " + Dir() + "/stop.bin: 2.0 MiB in ", 0)) << out.back();
  EXPECT_NE(std::string::npos, out.back().find(", resumed from ")) << out.back();
  // stdout is not a terminal here, so neither carriage returns nor escape codes may appear.
  EXPECT_EQ(std::string::npos, r.out.find_first_of("\r\x1b")) << "control characters in plain output";
  for (const std::string& line : out) {
    bool known = false;
    // Every line must begin with one of the plain heads.
    for (const char* head : {"examining ", "progress ", "finishing", "verifying", "retrying", "saved "}) {
      known = known || line.rfind(head, 0) == 0;
    }
    EXPECT_TRUE(known) << line;
  }
}

TEST_F(QivFetchMessages, SuccessEndsWithOneSummaryLine) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/ok.bin", 3 << 20, 7));
  RunResult first = Fetch(Url("/pkg/ok.bin"), {"--connections", "4"});
  EXPECT_EQ(0, first.code) << first.err;
  EXPECT_EQ("", first.err);
  std::vector<std::string> out = Lines(first.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(0u, out.back().rfind("saved " + Dir() + "/ok.bin: 3.0 MiB in ", 0)) << out.back();
  // The summary reports the 4 connections that were asked for.
  EXPECT_NE(std::string::npos, out.back().find(" on average, 4 connections, not resumed")) << out.back();
  int summaries = 0;
  // Exactly one summary line, and it is the last one.
  for (const std::string& line : out) summaries += line.rfind("saved ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(1, summaries);

  // A second run finds the finished file and reports it as present instead of downloading.
  RunResult again = Fetch(Url("/pkg/ok.bin"));
  EXPECT_EQ(0, again.code);
  EXPECT_EQ(Dir() + "/ok.bin is already present and verified; nothing was downloaded", Lines(again.out).back());
}

}  // namespace
