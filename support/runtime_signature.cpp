/*
 * Builds, parses and checks signature files for a runtime configuration answer. Header writes the
 * fixed lines in order, and RuntimeSignedMessage appends the body to them. That message is both
 * what MakeRuntimeSignature signs and what CheckRuntimeSignature verifies. ParseRuntimeSignature
 * splits a file into blocks at empty lines and hands each block to ParseBlock, which uses TakeLine
 * to read the named lines strictly in order. CheckRuntimeSignature then picks a block by pinned
 * key and runs its checks in a fixed order; the first failure gives the verdict.
 */
#include "support/runtime_signature.h"

#include <algorithm>
#include <charconv>

namespace support {

namespace {

constexpr std::string_view kFirstLine = "qiv-runtime-signature 1";

std::string Header(const RuntimeSignatureFields& f) {
  return std::string(kFirstLine) + "\nproduct " + f.product + "\nissued " + std::to_string(f.issued) +
         "\nexpires " + std::to_string(f.expires) + "\nkey " + f.key_id + "\n";
}

bool IsWord(std::string_view s) {
  // One to 64 printable ASCII characters with no blank; bytes of 127 and above fail as well.
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

std::optional<int64_t> Seconds(std::string_view s) {
  // No more than 18 digits can exceed INT64_MAX, so from_chars below always converts the whole
  // text.
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Takes the line "<name> <value>" off the front of `rest`.
std::optional<std::string_view> TakeLine(std::string_view& rest, std::string_view name, bool last) {
  size_t end = rest.find('\n');
  if (end == std::string_view::npos) {
    if (!last) return std::nullopt;
    end = rest.size();
  }
  std::string_view line = rest.substr(0, end);
  // When the final line has no LF, end is rest.size() and end + 1 would pass the end, hence the
  // min.
  rest.remove_prefix(std::min(rest.size(), end + 1));
  // The line must be the name, one blank and a non-empty value, so "issued " alone fails.
  if (line.size() <= name.size() + 1 || !line.starts_with(name) || line[name.size()] != ' ') return std::nullopt;
  return line.substr(name.size() + 1);
}

}  // namespace

std::string RuntimeSignedMessage(const RuntimeSignatureFields& fields, std::string_view body) {
  std::string message = Header(fields);
  message.append(body);
  return message;
}

std::string MakeRuntimeSignature(const PrivateKey& key, const std::string& product, int64_t issued,
                                 int64_t expires, std::string_view body) {
  // The bound of eighteen nines matches the 18-digit limit of Seconds, so every file made here can
  // be parsed back.
  if (!IsWord(product) || issued < 0 || expires <= issued || expires > 999999999999999999LL) return std::string();
  RuntimeSignatureFields f;
  f.product = product;
  f.issued = issued;
  f.expires = expires;
  f.key_id = key.Public().Id();
  // The key id comes from the key itself, so the signed header names the key that verifies it.
  std::string signature = key.Sign(RuntimeSignedMessage(f, body));
  if (signature.size() != PublicKey::kSignatureBytes) return std::string();
  return Header(f) + "signature " + Base64Encode(signature) + "\n";
}

namespace {

std::optional<RuntimeSignatureFields> ParseBlock(std::string_view block, bool last) {
  std::string_view rest = block;
  size_t first = rest.find('\n');
  // The version line must match exactly, with no trailing blank or CR.
  if (first == std::string_view::npos || rest.substr(0, first) != kFirstLine) return std::nullopt;
  rest.remove_prefix(first + 1);
  RuntimeSignatureFields f;
  auto product = TakeLine(rest, "product", false);
  auto issued = TakeLine(rest, "issued", false);
  auto expires = TakeLine(rest, "expires", false);
  auto key = TakeLine(rest, "key", false);
  auto signature = TakeLine(rest, "signature", last);
  // All five lines must be present in this order, and nothing may follow the signature line. Only
  // the signature line of the last block may lack its LF.
  if (!product || !issued || !expires || !key || !signature || !rest.empty()) return std::nullopt;
  if (!IsWord(*product) || key->size() != 16 ||
      !std::all_of(key->begin(), key->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  std::optional<int64_t> from = Seconds(*issued), until = Seconds(*expires);
  std::optional<std::string> raw = Base64Decode(*signature);
  // issued must be strictly before expires, and the base64 text must decode to exactly the
  // signature size.
  if (!from || !until || *from >= *until || !raw || raw->size() != PublicKey::kSignatureBytes) return std::nullopt;
  f.product = std::string(*product);
  f.issued = *from;
  f.expires = *until;
  f.key_id = std::string(*key);
  f.signature = std::move(*raw);
  return f;
}

}  // namespace

std::optional<std::vector<RuntimeSignatureFields>> ParseRuntimeSignature(std::string_view file) {
  // Files over 16 KiB are refused before any parsing.
  if (file.empty() || file.size() > 16 * 1024) return std::nullopt;
  std::vector<RuntimeSignatureFields> blocks;
  while (!file.empty()) {
    // A block ends with its signature line's LF; an empty line follows
    // when another block comes.
    size_t gap = file.find("\n\n");
    bool last = gap == std::string_view::npos;
    // A block that is not the last keeps its own final LF, so ParseBlock sees the same form as in
    // a one-block file. The empty line's LF is skipped with it by gap + 2.
    std::string_view block = last ? file : file.substr(0, gap + 1);
    std::optional<RuntimeSignatureFields> f = ParseBlock(block, last);
    // A ninth block makes the whole file malformed.
    if (!f || blocks.size() == 8) return std::nullopt;
    blocks.push_back(std::move(*f));
    file.remove_prefix(last ? file.size() : gap + 2);
    if (!last && file.empty()) return std::nullopt;  // a separator with nothing after it
  }
  return blocks;
}

const char* RuntimeVerdictText(RuntimeVerdict verdict) {
  switch (verdict) {
    case RuntimeVerdict::kAccepted: return "accepted";
    case RuntimeVerdict::kMissing: return "missing";
    case RuntimeVerdict::kMalformed: return "malformed";
    case RuntimeVerdict::kUnknownKey: return "unknown key";
    case RuntimeVerdict::kBadSignature: return "bad signature";
    case RuntimeVerdict::kOtherProduct: return "other product";
    case RuntimeVerdict::kExpired: return "expired";
    case RuntimeVerdict::kRolledBack: return "older than accepted";
  }
  // Reached only for a value that is not one of the enum's named members.
  return "?";
}

RuntimeCheck CheckRuntimeSignature(const std::optional<std::string>& signature_file, std::string_view body,
                                   const std::vector<PublicKey>& pinned, std::string_view product, int64_t now,
                                   std::optional<int64_t> newest_accepted) {
  RuntimeCheck check;
  // An empty file is treated like no file and gives kMissing.
  if (!signature_file || signature_file->empty()) return check;  // kMissing
  std::optional<std::vector<RuntimeSignatureFields>> blocks = ParseRuntimeSignature(*signature_file);
  if (!blocks) {
    check.verdict = RuntimeVerdict::kMalformed;
    return check;
  }
  // When no block's key is pinned, the first block's fields are reported together with
  // kUnknownKey.
  const RuntimeSignatureFields* fields = &blocks->front();
  const PublicKey* key = nullptr;
  for (const RuntimeSignatureFields& block : *blocks) {
    for (const PublicKey& k : pinned) {
      if (k.Id() == block.key_id) key = &k;
    }
    if (key) {
      fields = &block;
      break;
    }
  }
  check.fields = *fields;
  // The checks run in the enum's order: key, signature, product, expiry, rollback. The signature
  // is verified before any of its signed fields is trusted.
  if (!key) {
    check.verdict = RuntimeVerdict::kUnknownKey;
  } else if (!key->Verify(RuntimeSignedMessage(*fields, body), fields->signature)) {
    check.verdict = RuntimeVerdict::kBadSignature;
  } else if (fields->product != product) {
    check.verdict = RuntimeVerdict::kOtherProduct;
  } else if (now >= fields->expires) {
    check.verdict = RuntimeVerdict::kExpired;
  } else if (newest_accepted && fields->issued < *newest_accepted) {
    check.verdict = RuntimeVerdict::kRolledBack;
  } else {
    check.verdict = RuntimeVerdict::kAccepted;
  }
  return check;
}

}  // namespace support
