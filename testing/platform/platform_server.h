// A test platform server: plain HTTP on a loopback address, answering the
// setup's runtime-configuration requests and keeping every tracking record
// posted to it.
//
//   GET  /rest/v2/downloader/runtime/?client_sign=..&product_id=..&qiv=..
//   GET  <any folder>/xml/<AppID>_<Channel>.xml
//        both answered 200 with the runtime XML set by SetRuntimeXml
//        (text/xml), unless a fault is set;
//   GET  /rest/v2/downloader/runtime.sig?..  and  <folder>/xml/<AppID>_<Channel>.xml.sig
//        the runtime signature set by SetRuntimeSignature (text/plain);
//        404 while none is set; never faulted;
//   POST /rest/v2/downloader/track?client_sign=..
//        the body (a tracking record) is kept; answered with the status set
//        by SetTrackStatus (200 by default);
//   anything else: 404.
//
// Faults, for the runtime requests only (the tracking records are always
// kept), for every request while set or for the next N:
//   kStatus500   500 with a short text;
//   kHang        the request is read and never answered (until the client
//                leaves or the server stops);
//   kEmpty       200 with an empty body;
//   kTruncated   200 with the first half of the runtime XML;
//   kBindFirst   200 with the runtime XML's `bind` element moved before its
//                `runtime` element (where it does not count).
//
// Every request is kept in arrival order, recorded before it is answered.
// One thread serves all connections (non-blocking sockets and poll); Stop
// (or the destructor) closes them all and joins it. A stopped server can be
// started again; settings and the kept requests carry over.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qiv::testing {

enum class PlatformFault { kNone, kStatus500, kHang, kEmpty, kTruncated, kBindFirst };

struct PlatformRequest {
  enum class Kind { kRuntimeQuery, kRuntimeFile, kRuntimeSignature, kTrack, kOther };
  Kind kind = Kind::kOther;
  std::string method;
  std::string target;  // path and query, as sent
  std::string body;
  int answered = 0;    // the status sent; 0 when it was held
};

class PlatformTestServer {
 public:
  PlatformTestServer();
  ~PlatformTestServer();
  PlatformTestServer(const PlatformTestServer&) = delete;
  PlatformTestServer& operator=(const PlatformTestServer&) = delete;

  // Listens on `address`:`port` (0: a free port). False when it cannot.
  bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
  void Stop();

  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // "http://<address>:<port>/": what a product names as its ServerHost.
  std::string Root() const;

  void SetRuntimeXml(const std::string& text);
  // The signature file served beside the runtime XML; empty: none (404).
  void SetRuntimeSignature(const std::string& text);
  void SetFault(PlatformFault fault, int count = -1);
  void SetTrackStatus(int status);

  std::vector<PlatformRequest> Requests() const;
  // The bodies of the tracking records, in arrival order.
  std::vector<std::string> TrackRecords() const;
  // Waits until at least `count` tracking records arrived; false after `limit`.
  bool WaitForTrackRecords(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // The runtime XML with its `bind` element moved before `runtime` (the
  // kBindFirst answer); the text unchanged when it has no such pair.
  static std::string BindBeforeRuntime(const std::string& xml);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::string address_;
  uint16_t port_ = 0;
};

// A runtime XML as the platform server hands it out: `runtime_fields` are
// the children of <runtime> ("<version>1.0</version>..."), `bind_items` the
// <item> elements of <bind> (none: no bind element).
std::string RuntimeXml(const std::string& runtime_fields, const std::vector<std::string>& bind_items = {});

}  // namespace qiv::testing
