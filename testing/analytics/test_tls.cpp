/*
 * Builds, in memory, a self-signed CA and a server certificate signed by it, and returns both
 * certificates and the server key as PEM text. Make generates two P-256 keys. MakeCert then
 * creates the CA first and the server certificate second, and Pem turns each into text. Get makes
 * one set per process and caches it. TrustedTestCa writes that CA into a fresh temporary folder
 * and points SSL_CERT_FILE at it for its lifetime. Any failure while building throws runtime_error
 * through Check.
 */
#include "testing/analytics/test_tls.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace qiv::testing {

namespace {

// One deleter serves all three OpenSSL types by overloading, so each unique_ptr frees its object
// with the matching call.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With no issuer the certificate signs itself with its own key and gets CA extensions. With an
// issuer, it gets the issuer's subject as its issuer name and is signed with issuer_key.
CertPtr MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "certificate");
  // The version field counts from zero, so 2 marks an X.509 v3 certificate, which is needed for
  // the extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    std::string names = "DNS:localhost";
    for (int i = 1; i <= 9; ++i) names += ",IP:127.0.0." + std::to_string(i);
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, names.c_str());
    // The "keyid" value copies the issuer's subject key identifier, which the CA got from its
    // "hash" extension.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  Check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string Pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The pointer belongs to the BIO, so the text is copied into the string before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string Pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

TestTls Make(const char* ca_name) {
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  Check(ca_key && server_key, "key generation");
  CertPtr ca = MakeCert(ca_key.get(), ca_name, nullptr, nullptr, 1);
  CertPtr server = MakeCert(server_key.get(), "qiv test server", ca.get(), ca_key.get(), 2);
  return TestTls{Pem(ca.get()), Pem(server.get()), Pem(server_key.get())};
}

}  // namespace

const TestTls& TestTls::Get() {
  // A function-local static is built on the first call, and C++ makes that first build happen once
  // even across threads.
  static const TestTls tls = Make("qiv test CA");
  return tls;
}

bool TestTls::WriteCaFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_pem;
  // The result is false when the file could not be opened or written.
  return static_cast<bool>(out.flush());
}

TrustedTestCa::TrustedTestCa() {
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
  std::string folder = (std::filesystem::temp_directory_path() / "qiv-test-ca-XXXXXX").string();
  if (!mkdtemp(folder.data())) return;
  folder_ = folder;
  std::string path = folder + "/ca.pem";
  // On failure path_ stays empty, so ok() is false and the destructor leaves SSL_CERT_FILE alone
  // but still removes the folder.
  if (!TestTls::Get().WriteCaFile(path)) return;
  path_ = path;
  setenv("SSL_CERT_FILE", path_.c_str(), 1);
}

TrustedTestCa::~TrustedTestCa() {
  if (!path_.empty()) unsetenv("SSL_CERT_FILE");
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

TestTls MakeUntrustedTls() { return Make("untrusted CA"); }

}  // namespace qiv::testing
