// What a download learnt on its way that its result code does not say: the
// server's last answer, the last connection that could not be made, a
// refusal on the way to the server (a proxy setting that is no proxy, a
// proxy that refused, a server certificate that was refused), the file step
// that failed, the digest of a finished file that matched no entry.
//
// The engine writes a note where it learns the fact and never reads the
// notes back: they change nothing in what it does, logs or writes. An owner
// reads them (CDownloadManager::Notes) after a result, to tell its user why
// a download failed. Network notes are cleared when an attempt begins, so
// they describe the last attempt; the other notes describe the last time
// their step ran.
//
// Threads: any (the main thread, the range workers); one small lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct DownloadNotes {
  // Which network note came last in the attempt.
  enum class Network {
    kNone,
    kAnswer,
    kUnreached,
    kHostUnknown,
    kProxySetting,  // proxy_variable names no usable proxy
    kProxyRefused,  // the proxy (answer_from) refused the request or the tunnel: status_line
    kUntrusted,     // the certificate of answer_from was refused: refusal
    kTlsFailed,     // the TLS handshake with answer_from failed otherwise: refusal
  };
  // The file step that failed.
  enum class FileStep { kNone, kCreate, kBusy, kSize, kFinish };

  Network last_network = Network::kNone;
  std::string status_line;     // the last answer's first line, "HTTP/1.1 404 Not Found"
  std::string answer_from;     // "address:port" of the peer that gave it
  bool redirect_limit = false; // the attempt gave up after too many redirects
  std::string unreached;       // "address:port" (or the host name) of the last connection not made
  bool unreached_proxy = false; // that connection was to the proxy
  std::string proxy_variable;  // kProxySetting: the variable ("https_proxy")
  bool proxy_credentials = false; // kProxyRefused: credentials were offered
  std::string refusal;         // kUntrusted, kTlsFailed: why ("certificate has expired")
  int connect_error = 0;       // its errno value; 0 when not known (time-out, stop)
  std::string host;            // the host of the last examination
  int attempts = 0;            // attempts begun since the task was made

  FileStep file_step = FileStep::kNone;
  std::string file_path;       // the file of that step (partial file or target)
  int file_error = 0;          // errno of the step; 0 when not known

  std::wstring md5;            // the finished file's digest that matched none of the list
  std::wstring sha256;         // the finished file's SHA-256 when it was not the expected one
  int64_t resumed_bytes = 0;   // bytes a resume record said were already in the partial file

  // What the last examination found.
  int64_t size = -1;           // the size the server named, -1 before the examination
  bool size_known = false;     // the server named a size
  bool ranges = false;         // the server serves byte ranges (the partial file keeps a record)
};

class DownloadNoteBook {
 public:
  void BeginAttempt(const std::string& host) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = DownloadNotes::Network::kNone;
    notes_.status_line.clear();
    notes_.answer_from.clear();
    notes_.redirect_limit = false;
    notes_.unreached.clear();
    notes_.unreached_proxy = false;
    notes_.connect_error = 0;
    notes_.proxy_variable.clear();
    notes_.proxy_credentials = false;
    notes_.refusal.clear();
    notes_.host = host;
    ++notes_.attempts;
  }
  void Answer(const std::string& status_line, const std::string& from) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = DownloadNotes::Network::kAnswer;
    notes_.status_line = status_line;
    notes_.answer_from = from;
  }
  void RedirectLimit() {
    std::lock_guard<std::mutex> g(lock_);
    notes_.redirect_limit = true;
  }
  void Unreached(const std::string& address, int error, bool proxy = false) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = DownloadNotes::Network::kUnreached;
    notes_.unreached = address;
    notes_.unreached_proxy = proxy;
    notes_.connect_error = error;
  }
  void ProxySetting(const std::string& variable) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = DownloadNotes::Network::kProxySetting;
    notes_.proxy_variable = variable;
  }
  void ProxyRefused(const std::string& status_line, const std::string& proxy, bool credentials) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = DownloadNotes::Network::kProxyRefused;
    notes_.status_line = status_line;
    notes_.answer_from = proxy;
    notes_.proxy_credentials = credentials;
  }
  // A failed TLS handshake with `peer`; `untrusted`: its certificate was refused.
  void TlsFailed(const std::string& peer, const std::string& why, bool untrusted) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = untrusted ? DownloadNotes::Network::kUntrusted : DownloadNotes::Network::kTlsFailed;
    notes_.answer_from = peer;
    notes_.refusal = why;
  }
  void HostUnknown() {
    std::lock_guard<std::mutex> g(lock_);
    notes_.last_network = DownloadNotes::Network::kHostUnknown;
  }
  void FileFailed(DownloadNotes::FileStep step, const std::string& path, int error) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.file_step = step;
    notes_.file_path = path;
    notes_.file_error = error;
  }
  void Examined(int64_t size, bool size_known, bool ranges) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.size = size;
    notes_.size_known = size_known;
    notes_.ranges = ranges;
  }
  void Digest(const std::wstring& md5) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.md5 = md5;
  }
  void Sha256Digest(const std::wstring& sha256) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.sha256 = sha256;
  }
  void Resumed(int64_t bytes) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.resumed_bytes = bytes;
  }
  DownloadNotes Read() const {
    std::lock_guard<std::mutex> g(lock_);
    return notes_;
  }

 private:
  mutable std::mutex lock_;
  DownloadNotes notes_;
};
