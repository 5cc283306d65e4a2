// A throw-away certificate authority and one server certificate it signs,
// made in memory when a test starts (P-256 keys, valid from an hour ago for
// two days). The server certificate names 127.0.0.1 to 127.0.0.9,
// "localhost" and "cdn.test" (the test CDN's name in private hosts files),
// so any loopback test server can use it; clients trust it through
// SSL_CERT_FILE pointing at the CA file. The same CA issues other server
// certificates on demand (expired ones, ones for other names).
#pragma once

#include <string>
#include <vector>

namespace qiv::testing {

struct LeafOptions {
  // subjectAltName entries ("DNS:name", "IP:address"); empty: the default names.
  std::vector<std::string> names;
  long valid_from_s = -3600;      // seconds from now
  long valid_until_s = 2 * 86400;
};

struct TestTls {
  std::string ca_pem;           // the CA certificate
  std::string server_cert_pem;  // signed by the CA
  std::string server_key_pem;   // the server certificate's private key
  std::string ca_key_pem;       // the CA's private key (to issue more)

  // Made once per process and kept (key generation is the slow part).
  static const TestTls& Get();
  // The same CA with another server certificate and key.
  TestTls Issue(const LeafOptions& options) const;
  // Writes the CA certificate to `path`; false when it cannot.
  bool WriteCaFile(const std::string& path) const;
};

// For its lifetime the process trusts the test CA: the CA file is written
// to a fresh temporary folder and SSL_CERT_FILE names it (the variable is
// removed again at the end, with the folder).
class TrustedTestCa {
 public:
  TrustedTestCa();
  ~TrustedTestCa();
  TrustedTestCa(const TrustedTestCa&) = delete;
  TrustedTestCa& operator=(const TrustedTestCa&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string folder_;
  std::string path_;
};

// A CA that no client trusts, with a server certificate for the same names
// (for refusal tests).
TestTls MakeUntrustedTls();
// A server certificate that signs itself (ca_pem is that certificate), for
// the same names.
TestTls MakeSelfSignedTls();

}  // namespace qiv::testing
