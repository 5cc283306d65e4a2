// qiv-test-proxy: an HTTP forward proxy for tests, on loopback only.
//
// Start:  qiv-test-proxy --addr 127.0.0.5 [--port N] [--user U --password P]
//   Listens on the address (port N, or a free one) and prints "READY <port>"
//   on standard output. SIGTERM or SIGINT stop it (connections cut, threads
//   joined, exit code 0). It dies with its parent.
//
// Requests:
//   CONNECT host:port        a tunnel: "200 Connection established", then
//                            bytes both ways until either side closes
//   GET http://host:port/p   (any method, absolute URL) forwarded to the
//                            server in origin form ("GET /p"), without the
//                            Proxy-Authorization and Proxy-Connection lines;
//                            the answer is relayed until the server closes
// Only loopback servers (127.0.0.0/8) are reached; others get 502, as does
// a server that refuses the connection.
// With --user/--password every request must carry "Proxy-Authorization:
// Basic <base64 of user:password>"; otherwise it gets 407 with
// "Proxy-Authenticate: Basic realm=\"qiv\"".
//
// Control: plain GET of "/__proxy/..." (origin form, no credentials needed):
//   /__proxy/rule?KEY=VALUE...  replaces the rule (one for all requests):
//       reset_after=N      cut each tunnel or forwarded answer with a reset
//                          after N bytes from the server
//       connect_status=N   answer every CONNECT with status N and close
//       connect_html=1     answer CONNECT with 200 and an HTML page in the
//                          same write, then close
//       connect_html=2     answer CONNECT with 200, wait for the client's
//                          first bytes, then send an HTML page and close
//   /__proxy/clear             the rule and the request log cleared
//   /__proxy/log               one finished request a line:
//                              "<id> <method> <target> <status> <bytes from server> <bytes from client>"
//                              (waits up to 2 s until no other request is in flight)
#pragma once

namespace qiv::testing {
constexpr const char kProxyControlPrefix[] = "/__proxy/";
}  // namespace qiv::testing
