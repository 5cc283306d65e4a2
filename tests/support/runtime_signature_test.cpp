// Maker keys and runtime signatures: what verifies and what does not.
#include "support/runtime_signature.h"

#include <gtest/gtest.h>

using support::CheckRuntimeSignature;
using support::PrivateKey;
using support::PublicKey;
using support::RuntimeVerdict;

namespace {

// This body is what the signatures cover. Changing it by one byte (body_changed) or cutting it
// short must make the signature fail.
const std::string kBody = "<qvrp><downloader><runtime><md5>AAA</md5></runtime></downloader></qvrp>";

TEST(Ed25519Key, PemAndTextRoundTripAndSignaturesBindKeyAndMessage) {
  std::optional<PrivateKey> key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  std::optional<PrivateKey> again = PrivateKey::FromPem(key->Pem());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Public(), key->Public());
  EXPECT_EQ(PublicKey::FromText(key->Public().Text()), key->Public());
  EXPECT_EQ(PublicKey::FromPem(key->Public().Pem()), key->Public());
  // A 32-byte public key in base64 is 44 characters, with one "=" pad. The signature itself is 64
  // bytes.
  EXPECT_EQ(key->Public().Text().size(), 44u);
  EXPECT_EQ(key->Public().Id().size(), 16u);

  std::string sig = key->Sign("message");
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(key->Public().Verify("message", sig));
  EXPECT_FALSE(key->Public().Verify("messagE", sig));
  EXPECT_FALSE(PrivateKey::Generate()->Public().Verify("message", sig));
  // Flipping one bit of the signature breaks it, just as changing the message or using another key
  // does.
  sig[10] ^= 1;
  EXPECT_FALSE(key->Public().Verify("message", sig));

  // Only the canonical text of exactly 32 bytes is a key.
  std::string text = key->Public().Text();
  // The bad texts are: one character short, an extra "=", 44 characters that are not base64, a
  // text that decodes to too few bytes, and a last character "B" whose unused bits are set. That
  // last one makes a non-canonical spelling.
  for (std::string bad : {text.substr(0, 43), text + "=", std::string(44, '!'), support::Base64Encode("short"),
                          text.substr(0, 42) + "B="}) {
    // This skips a bad candidate that turns out equal to the real text, which would be a valid
    // key.
    if (bad == text) continue;
    EXPECT_FALSE(PublicKey::FromText(bad)) << bad;
  }
  // Blank space around an otherwise valid text is ignored.
  EXPECT_TRUE(PublicKey::FromText("  " + text + "\n"));
  EXPECT_FALSE(PrivateKey::FromPem("not a key"));
}

TEST(RuntimeSignature, VerdictsForEachWayAnAnswerCanBeWrong) {
  PrivateKey maker = *PrivateKey::Generate();
  PrivateKey other = *PrivateKey::Generate();
  // The maker's key is second in the list, so the check must look past the first pinned key.
  const std::vector<PublicKey> pinned = {other.Public(), maker.Public()};  // the second pinned key signs
  const int64_t now = 1'800'000'000;
  const std::string good = support::MakeRuntimeSignature(maker, "501", now - 100, now + 100, kBody);
  ASSERT_FALSE(good.empty());

  // The EXPECT_NE fails the test if the marker is missing, so an edit that changes nothing can't
  // quietly pass as a case.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  PrivateKey stranger = *PrivateKey::Generate();
  const std::string forged = support::MakeRuntimeSignature(stranger, "501", now - 100, now + 100, kBody);
  std::string body_changed = kBody;
  body_changed[30] ^= 0x20;

  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string body;
    std::string product;
    int64_t now;
    std::optional<int64_t> newest;
    RuntimeVerdict verdict;
  } cases[] = {
      {"valid", good, kBody, "501", now, std::nullopt, RuntimeVerdict::kAccepted},
      {"valid, issued as the newest accepted", good, kBody, "501", now, now - 100, RuntimeVerdict::kAccepted},
      {"no signature", std::nullopt, kBody, "501", now, std::nullopt, RuntimeVerdict::kMissing},
      {"empty signature", std::string(), kBody, "501", now, std::nullopt, RuntimeVerdict::kMissing},
      {"an HTML error page", std::string("<html>404</html>"), kBody, "501", now, std::nullopt,
       RuntimeVerdict::kMalformed},
      {"a line out of order", replaced(good, "product 501\nissued", "issued"), kBody, "501", now, std::nullopt,
       RuntimeVerdict::kMalformed},
      {"CR LF line ends", replaced(good, "\nproduct", "\r\nproduct"), kBody, "501", now, std::nullopt,
       RuntimeVerdict::kMalformed},
      {"something after the signature", good + "x\n", kBody, "501", now, std::nullopt, RuntimeVerdict::kMalformed},
      {"signed by a key not pinned", support::MakeRuntimeSignature(*PrivateKey::Generate(), "501", now - 1, now + 1,
                                                                   kBody),
       kBody, "501", now, std::nullopt, RuntimeVerdict::kUnknownKey},
      {"a stranger's signature under the pinned key's id", replaced(forged, "key " + stranger.Public().Id(),
                                                                     "key " + maker.Public().Id()),
       kBody, "501", now, std::nullopt, RuntimeVerdict::kBadSignature},
      {"one byte of the answer changed", good, body_changed, "501", now, std::nullopt, RuntimeVerdict::kBadSignature},
      {"answer cut short", good, kBody.substr(0, kBody.size() - 1), "501", now, std::nullopt,
       RuntimeVerdict::kBadSignature},
      {"expiry moved later", replaced(good, "expires " + std::to_string(now + 100), "expires " + std::to_string(now + 900)),
       kBody, "501", now, std::nullopt, RuntimeVerdict::kBadSignature},
      {"issue time moved later", replaced(good, "issued " + std::to_string(now - 100), "issued " + std::to_string(now - 99)),
       kBody, "501", now, std::nullopt, RuntimeVerdict::kBadSignature},
      {"two blocks, the pinned key's second", forged + "\n" + good, kBody, "501", now, std::nullopt,
       RuntimeVerdict::kAccepted},
      {"two blocks, neither key pinned", forged + "\n" + forged, kBody, "501", now, std::nullopt,
       RuntimeVerdict::kUnknownKey},
      {"an empty line after the last block", good + "\n", kBody, "501", now, std::nullopt,
       RuntimeVerdict::kMalformed},
      {"another product's answer", good, kBody, "502", now, std::nullopt, RuntimeVerdict::kOtherProduct},
      {"expired at its last second", good, kBody, "501", now + 100, std::nullopt, RuntimeVerdict::kExpired},
      {"older than the one accepted", good, kBody, "501", now, now - 99, RuntimeVerdict::kRolledBack},
  };
  for (const Case& c : cases) {
    // Each case checks only the verdict. The case name is printed when it differs.
    EXPECT_EQ(CheckRuntimeSignature(c.file, c.body, pinned, c.product, c.now, c.newest).verdict, c.verdict)
        << c.name;
  }
  // Without the maker's key pinned its good signature is worth nothing.
  EXPECT_EQ(CheckRuntimeSignature(good, kBody, {other.Public()}, "501", now, std::nullopt).verdict,
            RuntimeVerdict::kUnknownKey);
  // An empty pinned list also yields kUnknownKey.
  EXPECT_EQ(CheckRuntimeSignature(good, kBody, {}, "501", now, std::nullopt).verdict, RuntimeVerdict::kUnknownKey);
}

TEST(RuntimeSignature, RefusesToMakeWhatCouldNotBeChecked) {
  PrivateKey key = *PrivateKey::Generate();
  // Some requests are refused with an empty result. These are: an expiry not after the issue time,
  // a product with a space or no product, and a negative issue time.
  EXPECT_EQ(support::MakeRuntimeSignature(key, "501", 10, 10, kBody), "");  // expires not after issue
  EXPECT_EQ(support::MakeRuntimeSignature(key, "5 01", 10, 20, kBody), "");
  EXPECT_EQ(support::MakeRuntimeSignature(key, "", 10, 20, kBody), "");
  EXPECT_EQ(support::MakeRuntimeSignature(key, "501", -1, 20, kBody), "");
  // An empty body can still be signed, and parsing the result gives back one block with the same
  // product, times and key id.
  std::string file = support::MakeRuntimeSignature(key, "501", 10, 20, "");
  auto blocks = support::ParseRuntimeSignature(file);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 1u);
  const support::RuntimeSignatureFields* f = &blocks->front();
  EXPECT_EQ(f->product, "501");
  EXPECT_EQ(f->issued, 10);
  EXPECT_EQ(f->expires, 20);
  EXPECT_EQ(f->key_id, key.Public().Id());
  // The last LF may be missing.
  EXPECT_TRUE(support::ParseRuntimeSignature(file.substr(0, file.size() - 1)));
}

}  // namespace
