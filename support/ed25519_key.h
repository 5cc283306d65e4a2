// Ed25519 keys of a product's maker, through OpenSSL's EVP interface.
//
// A public key travels as the standard base64 text of its 32 raw bytes (44
// characters); its id is the first 8 bytes of the SHA-256 of those bytes as
// 16 lower-case hexadecimal digits. A private key is kept in a PEM file
// (PKCS #8, "-----BEGIN PRIVATE KEY-----").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace support {

class PublicKey {
 public:
  static constexpr size_t kBytes = 32;
  static constexpr size_t kSignatureBytes = 64;

  // From its base64 text (surrounding white space ignored); nullopt when it
  // is not exactly 32 bytes in canonical base64.
  static std::optional<PublicKey> FromText(std::string_view text);
  // From a PEM public key ("-----BEGIN PUBLIC KEY-----") of type Ed25519.
  static std::optional<PublicKey> FromPem(std::string_view pem);

  std::string Text() const;  // base64
  std::string Id() const;    // 16 hexadecimal digits
  std::string Pem() const;

  // True when `signature` (64 raw bytes) is this key's Ed25519 signature of
  // exactly `message`.
  bool Verify(std::string_view message, std::string_view signature) const;

  bool operator==(const PublicKey& other) const = default;

 private:
  std::array<uint8_t, kBytes> raw_{};
};

class PrivateKey {
 public:
  PrivateKey() = default;
  ~PrivateKey();
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  // A new key from the system's random source; nullopt when OpenSSL fails.
  static std::optional<PrivateKey> Generate();
  static std::optional<PrivateKey> FromPem(std::string_view pem);

  std::string Pem() const;
  PublicKey Public() const;
  // The 64-byte signature of `message`; empty when OpenSSL fails.
  std::string Sign(std::string_view message) const;

 private:
  explicit PrivateKey(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* key_ = nullptr;
};

// Standard base64 with padding, and its strict inverse (nullopt for any text
// that is not the canonical encoding of some bytes).
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace support
