#include "support/ed25519_key.h"

#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace support {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

Bio ReadBio(std::string_view text) {
  if (text.size() > 64 * 1024) return nullptr;
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 64 * 1024) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  // Only the canonical text of these bytes counts (no stray padding bits,
  // no white space inside).
  if (Base64Encode(out) != text) return std::nullopt;
  return out;
}

// ---- PublicKey ----

std::optional<PublicKey> PublicKey::FromText(std::string_view text) {
  std::optional<std::string> raw = Base64Decode(Trim(text));
  if (!raw || raw->size() != kBytes) return std::nullopt;
  PublicKey key;
  std::memcpy(key.raw_.data(), raw->data(), kBytes);
  return key;
}

std::optional<PublicKey> PublicKey::FromPem(std::string_view pem) {
  Bio bio = ReadBio(pem);
  if (!bio) return std::nullopt;
  Pkey pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return std::nullopt;
  PublicKey key;
  size_t len = kBytes;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.raw_.data(), &len) != 1 || len != kBytes) return std::nullopt;
  return key;
}

std::string PublicKey::Text() const {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(raw_.data()), kBytes));
}

std::string PublicKey::Id() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(raw_.data(), kBytes, digest, &len, EVP_sha256(), nullptr) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 15]);
  }
  return id;
}

std::string PublicKey::Pem() const {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), kBytes));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1) return std::string();
  return BioText(bio.get());
}

bool PublicKey::Verify(std::string_view message, std::string_view signature) const {
  if (signature.size() != kSignatureBytes) return false;
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), kBytes));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// ---- PrivateKey ----

PrivateKey::~PrivateKey() {
  if (key_) EVP_PKEY_free(key_);
}

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    if (key_) EVP_PKEY_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

std::optional<PrivateKey> PrivateKey::Generate() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                 &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) return std::nullopt;
  return PrivateKey(key);
}

std::optional<PrivateKey> PrivateKey::FromPem(std::string_view pem) {
  Bio bio = ReadBio(pem);
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return std::nullopt;
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return PrivateKey(key);
}

std::string PrivateKey::Pem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!key_ || !bio || PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::string();
  }
  return BioText(bio.get());
}

PublicKey PrivateKey::Public() const {
  PublicKey out;
  unsigned char raw[PublicKey::kBytes];
  size_t len = sizeof raw;
  if (key_ && EVP_PKEY_get_raw_public_key(key_, raw, &len) == 1 && len == sizeof raw) {
    out = *PublicKey::FromText(Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), len)));
  }
  return out;
}

std::string PrivateKey::Sign(std::string_view message) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key_ || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1) return std::string();
  std::string signature(PublicKey::kSignatureBytes, '\0');
  size_t len = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != PublicKey::kSignatureBytes) {
    return std::string();
  }
  return signature;
}

}  // namespace support
