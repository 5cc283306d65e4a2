/*
 * Drives a qiv-test-proxy child process. Start launches it with its address and optional
 * credentials, and the other calls send control requests to its /__proxy/ paths on that address
 * and port. Only the exact text "OK\n" counts as success.
 */
#include "testing/proxy/proxy_fixture.h"

#include <sstream>

#include "testing/proxy/proxy_protocol.h"

namespace qiv::testing {

bool ProxyServer::Start(const std::string& address, const std::string& user, const std::string& password) {
  address_ = address;
  std::vector<std::string> args = {QIV_TEST_PROXY_PATH, "--addr", address};
  // Credentials are passed when either is non-empty, so a user with an empty password still turns
  // authentication on.
  if (!user.empty() || !password.empty()) args.insert(args.end(), {"--user", user, "--password", password});
  return process_.Start(args);
}

int ProxyServer::Stop() { return process_.Stop(); }

std::string ProxyServer::Url() const { return "http://" + address_ + ":" + std::to_string(port()); }

bool ProxyServer::SetRule(const ProxyRule& r) {
  std::string q = std::string(kProxyControlPrefix) + "rule?reset_after=" + std::to_string(r.reset_after) +
                  "&connect_status=" + std::to_string(r.connect_status) +
                  "&connect_html=" + std::to_string(r.connect_html);
  return ControlRequest(address_, port(), q) == "OK\n";
}

bool ProxyServer::Clear() { return ControlRequest(address_, port(), std::string(kProxyControlPrefix) + "clear") == "OK\n"; }

std::vector<ProxyRequest> ProxyServer::Requests() {
  std::vector<ProxyRequest> out;
  std::istringstream in(ControlRequest(address_, port(), std::string(kProxyControlPrefix) + "log"));
  ProxyRequest r;
  while (in >> r.id >> r.method >> r.target >> r.status >> r.from_server >> r.from_client) out.push_back(r);
  return out;
}

int64_t ProxyServer::ForwardedBytes() {
  int64_t n = 0;
  // Each call fetches the log anew and sums the from_server counts of every finished request.
  for (const ProxyRequest& r : Requests()) n += r.from_server;
  return n;
}

}  // namespace qiv::testing
