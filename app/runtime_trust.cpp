/*
 * Supplies what the runtime-signature check needs: the signature address derived from the answer's
 * address, the product's pinned keys parsed from text, and the per-product issue time in the
 * machine registry, which is read before a check and raised after an accepted one.
 */
#include "app/runtime_trust.h"

#include <algorithm>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Stored text counts only as 1 to 18 plain digits. A sign, a space or any other character gives
// nullopt. 18 digits stay below 2^63, so std::stoll can neither overflow nor throw here.
std::optional<int64_t> Decimal(const std::wstring& text) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}

}  // namespace

std::wstring RuntimeSignatureUrl(const std::wstring& runtime_url) {
  size_t query = runtime_url.find(L'?');
  std::wstring path = runtime_url.substr(0, query);
  std::wstring rest = query == std::wstring::npos ? std::wstring() : runtime_url.substr(query);
  if (!path.empty() && path.back() == L'/') path.pop_back();
  return path + L".sig" + rest;
}

std::vector<support::PublicKey> PinnedKeys(const ProductConfig& product) {
  std::vector<support::PublicKey> keys;
  for (const std::wstring& text : product.TrustKeys) {
    if (auto key = support::PublicKey::FromText(platform::WideToUtf8String(text))) keys.push_back(*key);
  }
  return keys;
}

std::optional<int64_t> NewestAcceptedIssue(const std::wstring& product_id) {
  platform::RegKey key;
  if (key.Open(platform::Hive::LocalMachine, kRuntimeIssuedKey) != platform::RegStatus::Ok) return std::nullopt;
  std::optional<std::wstring> text = key.GetString(product_id);
  return text ? Decimal(*text) : std::nullopt;
}

bool RecordAcceptedIssue(const std::wstring& product_id, int64_t issued) {
  platform::RegKey key;
  if (key.Create(platform::Hive::LocalMachine, kRuntimeIssuedKey) != platform::RegStatus::Ok) return false;
  // The callback returns nullopt, leaving the value as it is, when the stored time is already at
  // least `issued`. Stored text that is not a number counts as none and is overwritten.
  return key.UpdateString(product_id, [&](const std::optional<std::wstring>& now) -> std::optional<std::wstring> {
           std::optional<int64_t> stored = now ? Decimal(*now) : std::nullopt;
           if (stored && *stored >= issued) return std::nullopt;
           return std::to_wstring(issued);
         }) == platform::RegStatus::Ok;
}
