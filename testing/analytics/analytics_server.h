// A test analytics server and product-web server in one: HTTPS on a
// loopback address, with the test CA's server certificate (test_tls.h).
//
//   POST /sa?...                   an analytics upload: the body
//                                  "data_list=<percent-encoded Base64 of gzip
//                                  data>&gzip=1" is decoded back to the batch
//                                  text and split into its records, and kept
//                                  with the request; the answer is 200 "ok".
//   GET  /api/v1/prodweb/trk?...   the track-id request: answered with the
//                                  text set by SetTrackIdAnswer.
//   anything else                  404.
//
// Faults, for every request while set: 500 with the body "server busy"; a
// connection reset (RST) after the request has been read; silence (the
// request is read and never answered, until the client leaves or the server
// stops); garbage (bytes that are not an HTTP answer). A fault may be set for
// the next N requests only.
//
// Every request is kept, whatever the answer, in arrival order; a request is
// recorded before it is answered, so once a client's call has returned the
// server already holds it.
//
// Runs in the test's process: one accepting thread and one thread per
// connection; Stop (or the destructor) cuts every connection and joins them.
// A stopped server can be started again (on the same port, when it is still
// free); settings and the kept requests carry over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/tls/test_tls.h"

namespace qiv::testing {

enum class ServerFault { kNone, kStatus500, kReset, kSilence, kGarbage };

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int answered = 0;  // status sent; 0 for a reset, silence or garbage

  // Uploads only.
  bool decoded = false;  // the body decoded to a batch of records
  std::string decode_error;
  std::string gzip;                  // the compressed bytes
  std::string batch;                 // the batch text
  std::vector<std::string> records;  // its records, as sent

  // The first header of that name (compared without case); "" when none.
  std::string Header(const std::string& name) const;
};

class AnalyticsTestServer {
 public:
  AnalyticsTestServer();
  ~AnalyticsTestServer();
  AnalyticsTestServer(const AnalyticsTestServer&) = delete;
  AnalyticsTestServer& operator=(const AnalyticsTestServer&) = delete;

  // Listens on `address`:`port` (0: a free port). False when it cannot.
  bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0,
             const TestTls& tls = TestTls::Get());
  void Stop();

  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

  // Settings may be changed at any time. `count` < 0: until changed.
  void SetFault(ServerFault fault, int count = -1);
  void SetTrackIdAnswer(const std::string& body);

  std::vector<ReceivedRequest> Requests() const;
  std::vector<ReceivedRequest> Uploads() const;
  // The records of the uploads answered 200, in arrival order.
  std::vector<std::string> AcceptedRecords() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool running_ = false;
  std::string address_;
  uint16_t port_ = 0;
};

// The batch text of an upload body; false (with the reason) when the body is
// not "data_list=...&gzip=1" with percent-encoded Base64 of gzip data.
bool DecodeUploadBody(const std::string& body, std::string* gzip, std::string* batch, std::string* error);
// "[{...},{...}]" split into its top-level objects (strings and escapes are
// respected); false when the text is not such an array.
bool SplitBatch(const std::string& batch, std::vector<std::string>* records);

}  // namespace qiv::testing
