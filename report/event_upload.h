// One batch on the wire: its compressed and encoded body, and the POST that
// carries it to one analytics server.
//
// Body: "data_list=" + percent-encoding(Base64(gzip(batch text))) + "&gzip=1".
//   gzip: zlib deflate at level 9, window bits 31 (gzip header and trailer),
//     memory level 8, default strategy, 32 KiB output chunks; the data starts
//     with the bytes 1F 8B.
//   Base64: the standard alphabet with "=" padding, no line breaks (OpenSSL).
//   Percent-encoding: letters, digits and "-._~" stay, every other byte is
//     "%" and two upper-case hexadecimal digits (libcurl's escaping), so "+"
//     is "%2B", "/" "%2F" and "=" "%3D".
//
// POST: the server address exactly as configured, the body as form data
// (libcurl's default form content type, no other header but "Cookie" when a
// cookie is set), user agent "EventAnalytics CPP SDK 0.8", no redirects
// followed, the whole exchange limited to 3 seconds, no signals. The server
// is verified (certificate chain and host name) like every HTTPS peer of
// the program (see platform/net/head_probe.h): the records carry the
// machine's identity, so they are not handed to whoever answers.
//
// Thread safety: every call has its own state; any thread may call.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace event_analytics {

constexpr char kUserAgent[] = "EventAnalytics CPP SDK 0.8";
constexpr long kUploadTimeoutMs = 3000;

// The batch text gzip-compressed. False, with its message on standard error
// ("deflateInit2 failed while compressing." or "Exception during zlib
// compression: (<code>) <zlib's message>"), when zlib fails.
bool GzipCompress(std::string_view data, std::string* out);

// "data_list=...&gzip=1" for compressed batch bytes.
std::string EncodeBatchBody(std::string_view gzip_bytes);

struct HttpAnswer {
  long status = -1;  // -1: no answer (the body then holds the reason)
  std::string body;
  // Each header line split at its first ":" and trimmed; a line without ":"
  // (the status line among them) has the value "present".
  std::vector<std::pair<std::string, std::string>> headers;
};

// One POST of `body` to `url`. A transport failure gives status -1 and
// libcurl's error text; a handle that cannot be made gives status -1 and
// "Couldn't initialize curl handle".
HttpAnswer PostBatch(const std::string& url, const std::string& body, const std::string& cookie,
                     long timeout_ms = kUploadTimeoutMs);

}  // namespace event_analytics
