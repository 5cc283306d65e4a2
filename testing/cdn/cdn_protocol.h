// qiv-test-cdn: a content-delivery network for tests, on loopback only.
//
// Start:  qiv-test-cdn --root DIR --addr 127.0.0.2 [--addr 127.0.0.3 ...] [--port N]
//                      [--tls-cert CERT.pem --tls-key KEY.pem]
//   Serves the files below DIR on every given address, all on the same port
//   (N, or a free one chosen at start). When every listener is up it prints
//   one line "READY <port>" on standard output. SIGTERM or SIGINT stop it:
//   every open connection is cut, every thread joined, exit code 0.
//   With a certificate, a connection whose first byte opens a TLS handshake
//   is served over TLS (sessions resumable); any other stays plain, so the
//   control requests below stay plain HTTP.
//
// POST to any path reads the body and answers 200 "OK" (rules apply first).
// Files: GET and HEAD of "/<path below DIR>" (percent escapes decoded; ".."
//   refused). "Range: bytes=A-B" or "bytes=A-" gives 206 with Content-Range;
//   a start past the end gives 416. Every answer carries "Connection: close"
//   and the server closes after it. Bodies go out with sendfile(), one thread
//   per connection, unless a rule slows or cuts them.
//
// Control: plain HTTP GET on the same port and any of the addresses, path
//   prefix "/__cdn/". Answers are 200 with a text body ("OK\n" for commands).
//
//   /__cdn/rule?addr=A&file=F&KEY=VALUE...
//       Sets the rule for address A (dotted, or "*" for all) and file F (the
//       request path, percent-encoded, or "*" for all), replacing an earlier
//       rule for the same pair. A request uses the most specific rule:
//       (addr, file), then (addr, *), then (*, file), then (*, *). Keys:
//         ranges=0          ignore Range headers: always 200 with the whole file
//         length=0          leave Content-Length out
//         case=lower|upper  spell every header name in that case
//         redirect=L        answer redirect_code (default 302) with "Location: L"
//         redirect_code=N
//         rate=N            send at most N body bytes per second per connection
//         trickle=1         the same as rate=512 (below 1 KiB/s)
//         reset_after=N     cut the connection with a reset after N body bytes
//         size=N            report N as the file's size (Content-Length and
//                           Content-Range); the body still comes from the file
//         status=N          answer status N with a short text body
//         hang=1            read the request and never answer (until the
//                           client leaves or the server stops)
//       Hostile keys, for a peer that breaks the protocol:
//         range_shift=N     a 206 serves (and names in Content-Range) the
//                           range N bytes earlier than asked
//         ranges_from_zero=1  Range honoured only when it starts at byte 0;
//                           any other gets 200 and the whole file
//         chunked=1         the body in chunked transfer encoding, without
//                           Content-Length
//         length_value=T    T as the Content-Length value ("-5", "abc", ...)
//         extra_header=L    the header line L before all others
//         header_byte_ms=N  the header block goes out one byte every N ms
//       TLS keys, for the connections to an address (the rule of (addr, *),
//       else (*, *)):
//         tls=garbage       noise instead of a handshake, then close
//         tls=close         the client's hello read, then close unanswered
//         tls=renegotiate   TLS 1.2 only; after renegotiate_after=N body
//                           bytes of an answer the server asks for a
//                           renegotiation and ends the connection when the
//                           client does not go along
//   /__cdn/clear            removes every rule and the request log
//   /__cdn/log              the request log, one finished request a line:
//                           "<id> <addr> <method> <path> <status> <range> <body bytes sent> <transport>"
//                           (<range> is the Range header without blanks, or "-";
//                           <transport> "plain", "tls" or "tls-resumed"; a TLS
//                           connection refused by a tls= rule is logged as
//                           method "TLS" with transport "garbage" or "closed").
//                           Waits (up to 2 s) until no other request is in flight.
#pragma once

namespace qiv::testing {
constexpr const char kCdnControlPrefix[] = "/__cdn/";
}  // namespace qiv::testing
