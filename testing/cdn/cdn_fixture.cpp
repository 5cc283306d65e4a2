/*
 * Drives a separate CDN test server program. Start makes a scratch root folder (and, for TLS, a
 * second folder holding the certificate and key) and launches the program with one --addr per
 * address. Stop ends the program and removes both folders. Tests fill the root with AddFile or
 * WriteFile, set per-address, per-file behaviour through Control, which always talks to the first
 * address given to Start, and read the server's log back with Requests. The rest helps rerun the
 * current test inside a private mount namespace with its own /etc/hosts.
 */
#include "testing/cdn/cdn_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/net/net.h"
#include "platform/paths/paths.h"
#include "testing/cdn/cdn_protocol.h"
#include "testing/common/query_text.h"

extern char** environ;

namespace qiv::testing {

namespace net = platform::net;

CdnServer::~CdnServer() {
  if (process_.running()) Stop();
}

void CdnServer::UseTls(const std::string& cert_pem, const std::string& key_pem) {
  tls_cert_pem_ = cert_pem;
  tls_key_pem_ = key_pem;
}

namespace {
bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

void RemoveFolder(std::string* folder) {
  if (folder->empty()) return;
  std::string cmd = "rm -rf '" + *folder + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder->c_str());
  folder->clear();
}
}  // namespace

bool CdnServer::Start(const std::vector<std::string>& addresses, uint16_t port) {
  // When already running or given no addresses, it returns false without making any folder.
  if (process_.running() || addresses.empty()) return false;
  root_ = MakeScratchFolder("qiv-cdn-");
  if (root_.empty()) return false;
  control_address_ = addresses.front();
  std::vector<std::string> args = {QIV_TEST_CDN_PATH, "--root", root_};
  for (const std::string& a : addresses) {
    args.push_back("--addr");
    args.push_back(a);
  }
  if (port) {
    args.push_back("--port");
    args.push_back(std::to_string(port));
  }
  if (!tls_cert_pem_.empty()) {
    // Outside the served folder.
    tls_folder_ = MakeScratchFolder("qiv-cdn-tls-");
    if (tls_folder_.empty() || !WriteText(tls_folder_ + "/cert.pem", tls_cert_pem_) ||
        !WriteText(tls_folder_ + "/key.pem", tls_key_pem_)) {
      return false;
    }
    args.insert(args.end(), {"--tls-cert", tls_folder_ + "/cert.pem", "--tls-key", tls_folder_ + "/key.pem"});
  }
  if (!process_.Start(args)) {
    // Stop also removes any folder made so far.
    Stop();
    return false;
  }
  return true;
}

int CdnServer::Stop() {
  int status = process_.Stop();
  RemoveFolder(&root_);
  RemoveFolder(&tls_folder_);
  return status;
}

// file is appended as it is, so it must begin with "/".
std::string CdnServer::Url(const std::string& address, const std::string& file) const {
  return "http://" + address + ":" + std::to_string(port()) + file;
}

std::string CdnServer::HttpsUrl(const std::string& address, const std::string& file) const {
  return "https://" + address + ":" + std::to_string(port()) + file;
}

// Each byte depends only on seed and offset, so a test can check any downloaded range byte by byte
// without reading the file back.
uint8_t CdnServer::PatternByte(uint32_t seed, int64_t offset) {
  uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull + seed * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 32;
  return static_cast<uint8_t>(x);
}

// Fills the file in 1 MiB blocks, so 2.5 MiB takes three writes of 1, 1 and 0.5 MiB, and size 0
// gives an empty file. A short write fails the call.
bool CdnServer::AddFile(const std::string& file, int64_t size, uint32_t seed) {
  std::string path = root_ + file;
  // Everything up to the last "/" is created as parent folders.
  platform::MakeFolders(path.substr(0, path.rfind('/') + 1));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> buf(1 << 20);
  bool ok = true;
  for (int64_t done = 0; done < size && ok;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size())));
    for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(seed, done + static_cast<int64_t>(i));
    ok = ::write(fd, buf.data(), n) == static_cast<ssize_t>(n);
    done += static_cast<int64_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

bool CdnServer::WriteFile(const std::string& file, const std::string& content) {
  std::string path = root_ + file;
  platform::MakeFolders(path.substr(0, path.rfind('/') + 1));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

std::string CdnServer::Control(const std::string& command) {
  return ControlRequest(control_address_, port(), std::string(kCdnControlPrefix) + command);
}

// Each field is added only when it differs from its default: empty strings, zeros and negative
// counts are left out. Rate 1000 with trickle, for example, adds "&rate=1000&trickle=1". The call
// succeeds only on the exact reply "OK\n".
bool CdnServer::SetRule(const std::string& address, const std::string& file, const CdnRule& r) {
  std::string q = "rule?addr=" + PercentEncode(address) + "&file=" + PercentEncode(file);
  if (r.no_ranges) q += "&ranges=0";
  if (r.no_length) q += "&length=0";
  if (!r.header_case.empty()) q += "&case=" + r.header_case;
  if (!r.redirect.empty()) q += "&redirect=" + PercentEncode(r.redirect) + "&redirect_code=" + std::to_string(r.redirect_code);
  if (r.rate > 0) q += "&rate=" + std::to_string(r.rate);
  if (r.trickle) q += "&trickle=1";
  if (r.reset_after >= 0) q += "&reset_after=" + std::to_string(r.reset_after);
  if (r.report_size >= 0) q += "&size=" + std::to_string(r.report_size);
  if (r.status) q += "&status=" + std::to_string(r.status);
  if (r.hang) q += "&hang=1";
  if (r.range_shift) q += "&range_shift=" + std::to_string(r.range_shift);
  if (r.ranges_from_zero_only) q += "&ranges_from_zero=1";
  if (r.chunked) q += "&chunked=1";
  if (!r.length_value.empty()) q += "&length_value=" + PercentEncode(r.length_value);
  if (!r.extra_header.empty()) q += "&extra_header=" + PercentEncode(r.extra_header);
  if (r.header_byte_ms) q += "&header_byte_ms=" + std::to_string(r.header_byte_ms);
  if (!r.tls.empty()) q += "&tls=" + PercentEncode(r.tls);
  if (r.renegotiate_after > 0) q += "&renegotiate_after=" + std::to_string(r.renegotiate_after);
  return Control(q) == "OK\n";
}

bool CdnServer::Clear() { return Control("clear") == "OK\n"; }

// The log is read as eight blank-separated fields per entry. Reading stops at the first entry that
// does not parse, and r is reused, so each push copies the current values.
std::vector<CdnRequest> CdnServer::Requests() {
  std::vector<CdnRequest> out;
  std::istringstream in(Control("log"));
  CdnRequest r;
  while (in >> r.id >> r.addr >> r.method >> r.path >> r.status >> r.range >> r.body_bytes >> r.transport) {
    out.push_back(r);
  }
  return out;
}

bool InMountNamespace() {
  const char* v = std::getenv("QIV_IN_MOUNT_NAMESPACE");
  return v && std::strcmp(v, "1") == 0;
}

// Returns a shell command for RerunCurrentTest. If the file cannot be opened it returns "false",
// so the setup fails and the rerun exits without running the test.
std::string PrivateHostsSetup(const std::string& hosts_text) {
  std::string folder = MakeScratchFolder("qiv-hosts-");
  std::string file = folder + "/hosts";
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return "false";
  std::fputs(hosts_text.c_str(), f);
  std::fclose(f);
  return "mount --bind '" + file + "' /etc/hosts";
}

// Spawns unshare with a private mount namespace running sh -c "setup && exec \"$@\"", where $0 is
// "sh", $1 is this executable and $2 is the gtest filter for the current test. The environment
// adds QIV_IN_MOUNT_NAMESPACE=1, so InMountNamespace is true in the child. It returns -1 when no
// test is running or the spawn fails.
int RerunCurrentTest(const std::string& setup) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return -1;
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = platform::OwnExecutablePath();
  std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                   setup + " && exec \"$@\"", "sh", self, filter};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.push_back(*e);
  env_store.push_back("QIV_IN_MOUNT_NAMESPACE=1");
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = WaitChild(pid, 600000);
  // WaitChild gave up after 600 s here, so the child is killed and then reaped for up to 10 s.
  if (status == -2) {
    ::kill(pid, SIGKILL);
    WaitChild(pid, 10000);
  }
  return status;
}

}  // namespace qiv::testing
