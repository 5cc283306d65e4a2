/*
 * Builds throw-away test certificates with OpenSSL and hands them out as PEM text. Make generates
 * two P-256 keys, a CA that signs itself and a server certificate signed by that CA; MakeCert is
 * the one builder and picks CA or leaf extensions. Get keeps one such set for the whole process,
 * and Issue reads its CA and CA key back from PEM to sign further leaves. TrustedTestCa writes the
 * CA to a fresh temporary folder and points SSL_CERT_FILE at it while it lives. Every OpenSSL
 * failure checked here throws std::runtime_error through Check.
 */
#include "testing/tls/test_tls.h"

#include <atomic>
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

// One deleter for three OpenSSL types: overload resolution picks the matching free function, so
// KeyPtr, CertPtr and the BIO pointers can all share it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

// Turns a failed OpenSSL step into an exception, so no half-built certificate or key is ever
// returned.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

// The context names both issuer and subject, which the "hash" and "keyid" values need. Check
// throws when `value` cannot be parsed for `nid`.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string DefaultNames() {
  std::string names = "DNS:localhost,DNS:cdn.test";
  for (int i = 1; i <= 9; ++i) names += ",IP:127.0.0." + std::to_string(i);
  return names;
}

std::string JoinNames(const LeafOptions& options) {
  if (options.names.empty()) return DefaultNames();
  std::string out;
  for (const std::string& n : options.names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// `issuer` null: a CA that signs itself. `leaf`: the server certificate's
// names and validity (for a leaf, or a server certificate that signs itself
// when `self_signed_leaf`).
CertPtr MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
                 const LeafOptions& leaf = LeafOptions(), bool self_signed_leaf = false) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "certificate");
  // X.509 versions count from zero, so 2 makes a version 3 certificate, which the extensions below
  // need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // A CA ignores `leaf` and always runs from an hour ago to two days ahead.
  bool is_leaf = issuer || self_signed_leaf;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), is_leaf ? leaf.valid_from_s : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), is_leaf ? leaf.valid_until_s : 2 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  // With no issuer the certificate is its own signer, so its issuer name equals its subject name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!is_leaf) {
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    std::string names = JoinNames(leaf);
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, names.c_str());
    // Only a separate issuer can supply an authority key identifier, taken from the subject key
    // identifier that the CA branch adds.
    if (issuer) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // A leaf is signed with its issuer's key; a CA or self-signed leaf, where `issuer_key` is null,
  // is signed with its own key.
  Check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string Pem(X509* cert) {
  // The memory BIO owns `data`; the returned string copies it before `bio` frees it.
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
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

// Serials 1 and 2 here, 3 in MakeSelfSignedTls and 100 upward in Issue keep every certificate this
// file makes apart.
TestTls Make(const char* ca_name) {
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  Check(ca_key && server_key, "key generation");
  CertPtr ca = MakeCert(ca_key.get(), ca_name, nullptr, nullptr, 1);
  CertPtr server = MakeCert(server_key.get(), "qiv test server", ca.get(), ca_key.get(), 2);
  return TestTls{Pem(ca.get()), Pem(server.get()), Pem(server_key.get()), Pem(ca_key.get())};
}

// `Read` is the PEM reader for T. The result is null when parsing fails, and the caller owns it.
template <typename T, T* (*Read)(BIO*, T**, pem_password_cb*, void*)>
T* FromPem(const std::string& pem) {
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Read(bio.get(), nullptr, nullptr, nullptr);
}

}  // namespace

const TestTls& TestTls::Get() {
  // A function-local static is built once, even when several threads call Get; if Make throws, the
  // next call tries again.
  static const TestTls tls = Make("qiv test CA");
  return tls;
}

TestTls TestTls::Issue(const LeafOptions& options) const {
  // One counter shared by every Issue call on every thread, so leaves get 100, 101, 102, and so
  // on.
  static std::atomic<long> serial{100};
  CertPtr ca(FromPem<X509, PEM_read_bio_X509>(ca_pem));
  KeyPtr ca_key(FromPem<EVP_PKEY, PEM_read_bio_PrivateKey>(ca_key_pem));
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(ca && ca_key && key, "issuing");
  CertPtr server = MakeCert(key.get(), "qiv test server", ca.get(), ca_key.get(), serial++, options);
  // The CA PEM and CA key PEM pass through unchanged, so Issue can be called again on the result.
  return TestTls{ca_pem, Pem(server.get()), Pem(key.get()), ca_key_pem};
}

bool TestTls::WriteCaFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_pem;
  return static_cast<bool>(out.flush());
}

TrustedTestCa::TrustedTestCa() {
  // mkdtemp rewrites the trailing "XXXXXX" in place, which is why the string's own buffer is
  // passed.
  std::string folder = (std::filesystem::temp_directory_path() / "qiv-test-ca-XXXXXX").string();
  // On failure both members stay empty: ok() is false and the destructor does nothing.
  if (!mkdtemp(folder.data())) return;
  // The folder is recorded before the write, so the destructor still removes it when the write
  // fails.
  folder_ = folder;
  std::string path = folder + "/ca.pem";
  if (!TestTls::Get().WriteCaFile(path)) return;
  path_ = path;
  // Overwrites any existing value; the destructor removes the variable rather than restoring it.
  setenv("SSL_CERT_FILE", path_.c_str(), 1);
}

TrustedTestCa::~TrustedTestCa() {
  if (!path_.empty()) unsetenv("SSL_CERT_FILE");
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

TestTls MakeUntrustedTls() { return Make("untrusted CA"); }

// Takes MakeCert's leaf branch with itself as signer, so it gets the default names but no
// authority key identifier, and there is no CA key to return.
TestTls MakeSelfSignedTls() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  CertPtr cert = MakeCert(key.get(), "qiv self-signed server", nullptr, nullptr, 3, LeafOptions(), true);
  std::string pem = Pem(cert.get());
  return TestTls{pem, pem, Pem(key.get()), std::string()};
}

}  // namespace qiv::testing
