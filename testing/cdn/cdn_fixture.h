// Test-side control of qiv-test-cdn (see cdn_protocol.h), and runs of a test
// body in a private mount namespace (private hosts file, small file systems).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testing/common/server_process.h"

namespace qiv::testing {

struct CdnRule {
  bool no_ranges = false;
  bool no_length = false;
  std::string header_case;  // "", "lower" or "upper"
  std::string redirect;     // Location value
  int redirect_code = 302;
  int64_t rate = 0;         // bytes per second, 0: unlimited
  bool trickle = false;     // below 1 KiB/s
  int64_t reset_after = -1;
  int64_t report_size = -1;
  int status = 0;
  bool hang = false;
  // Hostile answers (a peer that breaks the protocol):
  int64_t range_shift = 0;         // a 206 serves the range this many bytes earlier than asked
  bool ranges_from_zero_only = false;  // ranges honoured only from byte 0; others get 200 and the whole file
  bool chunked = false;            // the body in chunked transfer encoding, no Content-Length
  std::string length_value;        // the Content-Length value as sent ("-5", "abc", ...)
  std::string extra_header;        // one header line sent before all others
  int header_byte_ms = 0;          // the header block one byte every N ms
  // TLS connections to the rule's address (rules for a file "*" only):
  // "garbage" (noise instead of a handshake), "close" (closed in the middle
  // of the handshake) or "renegotiate" (TLS 1.2, a renegotiation asked for
  // after `renegotiate_after` body bytes of every answer).
  std::string tls;
  int64_t renegotiate_after = 0;
};

struct CdnRequest {
  int id = 0;
  std::string addr, method, path;
  int status = 0;
  std::string range;  // "-" when none
  int64_t body_bytes = 0;
  std::string transport;  // "plain", "tls" or "tls-resumed"
};

class CdnServer {
 public:
  CdnServer() = default;
  ~CdnServer();
  CdnServer(const CdnServer&) = delete;
  CdnServer& operator=(const CdnServer&) = delete;

  // Before Start: connections that begin with a TLS handshake are served
  // over TLS with this certificate and key (PEM); others stay plain.
  void UseTls(const std::string& cert_pem, const std::string& key_pem);
  // Starts the server on `addresses` (loopback only), all on one port,
  // serving a fresh scratch folder. False when it did not come up in 10 s.
  bool Start(const std::vector<std::string>& addresses, uint16_t port = 0);
  // Stops it (SIGTERM, then SIGKILL after 10 s). The exit status: 0 after a
  // clean stop; anything else (a sanitizer report, a crash) is a failure.
  int Stop();

  uint16_t port() const { return process_.port(); }
  const std::string& root() const { return root_; }
  // "http://<address>:<port><file>"; `file` starts with "/".
  std::string Url(const std::string& address, const std::string& file) const;
  // "https://<address>:<port><file>".
  std::string HttpsUrl(const std::string& address, const std::string& file) const;

  // Writes a file below the root; its bytes are a function of `seed` and
  // the offset (see PatternByte), written in large pieces.
  bool AddFile(const std::string& file, int64_t size, uint32_t seed = 1);
  bool WriteFile(const std::string& file, const std::string& content);
  static uint8_t PatternByte(uint32_t seed, int64_t offset);

  bool SetRule(const std::string& address, const std::string& file, const CdnRule& rule);
  bool Clear();
  std::vector<CdnRequest> Requests();
  // One control command ("rule?...", "clear", "log"); the body of the answer.
  std::string Control(const std::string& command);

 private:
  ServerProcess process_;
  std::string root_;
  std::string control_address_;
  std::string tls_cert_pem_, tls_key_pem_;
  std::string tls_folder_;
};

// True inside a re-run started by RerunCurrentTest.
bool InMountNamespace();
// Runs the current test again in a child process under "unshare --mount",
// after `setup` (a shell script, run as root inside the new namespace). The
// child's exit status (0: the test passed there).
int RerunCurrentTest(const std::string& setup);
// The setup script that bind-mounts a private hosts file with `hosts_text`.
std::string PrivateHostsSetup(const std::string& hosts_text);

}  // namespace qiv::testing

// Runs the rest of the test body in a private mount namespace prepared by
// `setup`; the outer run only checks that the inner one passed.
#define QIV_RUN_IN_MOUNT_NAMESPACE(setup)                              \
  if (!::qiv::testing::InMountNamespace()) {                           \
    ASSERT_EQ(0, ::qiv::testing::RerunCurrentTest(setup));             \
    return;                                                            \
  }
