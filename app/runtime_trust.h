// Trust in the runtime configuration of a product that pins its maker's
// keys (ProductConfig::TrustKeys): the answer counts only with a valid
// signature by one of those keys over its exact bytes (support/
// runtime_signature.h), for this product, not expired, and issued no
// earlier than the newest answer this machine has accepted for the product.
// A refused answer counts as no answer at all: the product's own values
// stand. A product without keys is not touched by any of this.
//
// The signature is fetched beside the answer: the runtime address with
// ".sig" appended to its path (a trailing "/" of the path dropped first),
// the query kept:
//   http://cdn/x/xml/7_abc.xml                    -> http://cdn/x/xml/7_abc.xml.sig
//   http://p/rest/v2/downloader/runtime/?a=1&b=2  -> http://p/rest/v2/downloader/runtime.sig?a=1&b=2
//
// The newest accepted issue time of each product lives in the machine
// registry: key "Software\QIV\RuntimeIssued", a text value named by the
// ProductID holding decimal seconds since 1970. It only ever grows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/product_config.h"
#include "support/runtime_signature.h"

constexpr wchar_t kRuntimeIssuedKey[] = L"Software\\QIV\\RuntimeIssued";

// The signature's address for a runtime address (above).
std::wstring RuntimeSignatureUrl(const std::wstring& runtime_url);

// The product's usable keys; texts that are no key are left out.
std::vector<support::PublicKey> PinnedKeys(const ProductConfig& product);

// The newest issue time accepted on this machine for `product_id`; nullopt
// when none was (or the registry cannot tell).
std::optional<int64_t> NewestAcceptedIssue(const std::wstring& product_id);
// Records `issued` unless a newer time is already recorded (one atomic
// step, so two instances never lower it). False when the registry refused.
bool RecordAcceptedIssue(const std::wstring& product_id, int64_t issued);
