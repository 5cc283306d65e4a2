// A throw-away certificate authority and one server certificate it signs,
// made in memory when a test starts (P-256 keys, valid from an hour ago for
// two days). The server certificate names 127.0.0.1 to 127.0.0.9 and
// "localhost", so any loopback test server can use it; clients trust it
// through SSL_CERT_FILE pointing at the CA file.
#pragma once

#include <string>

namespace qiv::testing {

struct TestTls {
  std::string ca_pem;           // the CA certificate
  std::string server_cert_pem;  // signed by the CA
  std::string server_key_pem;   // the server certificate's private key

  // Made once per process and kept (key generation is the slow part).
  static const TestTls& Get();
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

}  // namespace qiv::testing
