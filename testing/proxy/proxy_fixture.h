// Test-side control of qiv-test-proxy (see proxy_protocol.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/common/server_process.h"

namespace qiv::testing {

struct ProxyRule {
  int64_t reset_after = -1;  // cut after this many bytes from the server (-1: never)
  int connect_status = 0;    // answer CONNECT with this status (0: open tunnels)
  int connect_html = 0;      // 1: 200 and a page in one write; 2: the page after the client's first bytes
};

struct ProxyRequest {
  int id = 0;
  std::string method, target;
  int status = 0;  // the proxy's own answer (200 tunnel, 407, 502 ...); 0 for a forwarded request
  int64_t from_server = 0, from_client = 0;
};

class ProxyServer {
 public:
  // Starts the proxy on `address`; with a user or password it asks every
  // request for them. False when it did not come up in 10 s.
  bool Start(const std::string& address, const std::string& user = "", const std::string& password = "");
  int Stop();  // 0 after a clean stop
  uint16_t port() const { return process_.port(); }
  const std::string& address() const { return address_; }
  // "http://<address>:<port>"
  std::string Url() const;

  bool SetRule(const ProxyRule& rule);
  bool Clear();
  std::vector<ProxyRequest> Requests();
  // Bytes the proxy carried from servers to clients, in all.
  int64_t ForwardedBytes();

 private:
  ServerProcess process_;
  std::string address_;
};

}  // namespace qiv::testing
