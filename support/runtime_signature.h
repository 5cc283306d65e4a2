// The signature of a runtime configuration: a small text file served beside
// the runtime XML, so that the XML itself stays byte for byte what it always
// was (older setups read it as before) and no canonical form of XML is
// needed: the signature covers the answer's exact bytes.
//
// The file, ASCII, lines ended by LF, in exactly this order:
//
//   qiv-runtime-signature 1
//   product <ProductID>
//   issued <seconds since 1970>
//   expires <seconds since 1970>
//   key <key id, 16 hexadecimal digits>
//   signature <base64 of the 64-byte Ed25519 signature>
//
// The signed message is the file's text up to and including the LF after
// the key line, followed at once by the runtime XML's bytes. So the
// product, the issue and expiry times and the key id are signed together
// with the configuration: none of them can be changed or moved to another
// answer without the signature failing. Numbers are plain decimal digits
// (at most 18); `issued` must lie before `expires`. Nothing else is allowed
// in a block, except that the file's last LF may be missing.
//
// A file may hold several such blocks, separated by one empty line, each
// made by another key over the same answer: while a maker moves from one
// key to the next, setups that pin either accept the answer. A setup uses
// the first block whose key it pins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ed25519_key.h"

namespace support {

struct RuntimeSignatureFields {
  std::string product;
  int64_t issued = 0;
  int64_t expires = 0;
  std::string key_id;
  std::string signature;  // 64 raw bytes
};

// The text a signature is made over (see above) for `fields` and `body`.
std::string RuntimeSignedMessage(const RuntimeSignatureFields& fields, std::string_view body);

// A signature file for `body` by `key`; empty when `product` is not a
// single word of printable ASCII, the times are negative or not in order,
// or signing fails.
std::string MakeRuntimeSignature(const PrivateKey& key, const std::string& product, int64_t issued,
                                 int64_t expires, std::string_view body);

// The blocks of a signature file; nullopt when any of them is not in the
// form above (or there is none).
std::optional<std::vector<RuntimeSignatureFields>> ParseRuntimeSignature(std::string_view file);

enum class RuntimeVerdict {
  kAccepted,
  kMissing,       // no signature came
  kMalformed,     // not a signature file
  kUnknownKey,    // made by a key that is not pinned
  kBadSignature,  // the signature does not fit the answer (changed on the way, or forged)
  kOtherProduct,  // signed for another product
  kExpired,       // its time is over
  kRolledBack,    // older than one this machine has already accepted
};

// Short English text of a verdict ("accepted", "missing", "malformed",
// "unknown key", "bad signature", "other product", "expired",
// "older than accepted").
const char* RuntimeVerdictText(RuntimeVerdict verdict);

struct RuntimeCheck {
  RuntimeVerdict verdict = RuntimeVerdict::kMissing;
  RuntimeSignatureFields fields;  // of the block used (the first one without a pinned key; empty when missing or malformed)
};

// Checks `signature_file` (nullopt: none came) for `body` against the
// pinned keys, using its first block by a pinned key. The answer must be for `product`, still valid at `now`
// (now < expires) and issued no earlier than `newest_accepted` (the newest
// issue time this machine has accepted for the product, if any). The
// first failing check, in the order of RuntimeVerdict, is the verdict.
RuntimeCheck CheckRuntimeSignature(const std::optional<std::string>& signature_file, std::string_view body,
                                   const std::vector<PublicKey>& pinned, std::string_view product, int64_t now,
                                   std::optional<int64_t> newest_accepted);

}  // namespace support
