/*
 * Builds and sends one batch. GzipCompress turns the batch text into a gzip stream.
 * EncodeBatchBody wraps the Base64 form of that stream in a percent-encoded form body. PostBatch
 * posts the body with a fresh libcurl handle and collects the answer's body and headers through
 * two write callbacks. The functions share no state of their own.
 */
#include "report/event_upload.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "platform/net/head_probe.h"
#include "report/event_checks.h"

namespace event_analytics {

namespace {

constexpr size_t kChunk = 32768;

// Returning size * count tells libcurl every byte was taken; any other value would abort the
// transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl calls this once per header line, the status line and the blank closing line included.
// Trim turns the blank line into an empty one, which is skipped. Example: "X: a:b\r\n" becomes
// ("X", "a:b").
size_t AppendHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  std::string_view line = Trim(std::string_view(data, size * count));
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      headers->emplace_back(std::string(line), "present");
    } else {
      headers->emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
  }
  return size * count;
}

}  // namespace

bool GzipCompress(std::string_view data, std::string* out) {
  out->clear();
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ReportError("deflateInit2 failed while compressing.");
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  unsigned char chunk[kChunk];
  int rc;
  do {
    zs.next_out = chunk;
    zs.avail_out = kChunk;
    rc = deflate(&zs, Z_FINISH);
    // Z_BUF_ERROR only means no progress on this call, so the loop goes on with a fresh chunk. Any
    // other error code leaves the loop.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    // Appends the bytes this call produced, which is kChunk minus the space still free.
    out->append(reinterpret_cast<char*>(chunk), kChunk - zs.avail_out);
  } while (rc != Z_STREAM_END);
  if (rc != Z_STREAM_END) {
    ReportError("Exception during zlib compression: (" + std::to_string(rc) + ") " + (zs.msg ? zs.msg : ""));
    deflateEnd(&zs);
    // Cleared so a caller never sees a partial stream.
    out->clear();
    return false;
  }
  deflateEnd(&zs);
  return true;
}

std::string EncodeBatchBody(std::string_view gzip_bytes) {
  // EVP_EncodeBlock writes 4 bytes per 3 input bytes, rounded up, plus a NUL. Example: 10 bytes
  // give 4 * 4 + 1 = 17 chars, and n = 16.
  std::string base64(4 * ((gzip_bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                          reinterpret_cast<const unsigned char*>(gzip_bytes.data()),
                          static_cast<int>(gzip_bytes.size()));
  // Drops the NUL and anything past what was encoded.
  base64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::string body = "data_list=";
  // libcurl escapes every byte but A-Z a-z 0-9 - . _ ~ with upper-case hex.
  char* escaped = curl_easy_escape(nullptr, base64.data(), static_cast<int>(base64.size()));
  // If escaping fails, the body carries "data_list=" with no data.
  if (escaped) {
    body += escaped;
    curl_free(escaped);
  }
  body += "&gzip=1";
  return body;
}

HttpAnswer PostBatch(const std::string& url, const std::string& body, const std::string& cookie, long timeout_ms) {
  HttpAnswer answer;
  platform::net::CurlGlobalInit();
  CURL* h = curl_easy_init();
  if (!h) {
    answer.body = "Couldn't initialize curl handle";
    return answer;
  }
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // The header list exists only with a cookie. curl_slist_free_all on a null list does nothing.
  if (!cookie.empty()) headers = curl_slist_append(nullptr, ("Cookie: " + cookie).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // POSTFIELDS does not copy, so `body` must live through curl_easy_perform, which it does as the
  // caller's argument.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  platform::net::ApplyTrustStore(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps libcurl from using signals for timeouts, which matters when several threads post.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.headers);

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    // Any HTTP answer, 500 included, gives CURLE_OK with that status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.status = -1;
    // libcurl's detailed message is preferred over the generic text for the code.
    answer.body = error[0] ? error : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return answer;
}

}  // namespace event_analytics
