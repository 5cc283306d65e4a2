// qiv-sign as a maker uses it: keys, signing, checking and stamping, round
// trip, with what the setup itself reads and checks as the judge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/product_config.h"
#include "app/runtime_trust.h"
#include "support/runtime_signature.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;
using qiv::test::ReadAll;
using qiv::test::RunProgram;
using qiv::test::RunResult;
using qiv::test::WriteAll;

namespace {

// Runs the qiv-sign program at QIV_SIGN with the given arguments and returns its exit code and
// output.
RunResult Sign(std::vector<std::string> args) {
  args.insert(args.begin(), QIV_SIGN);
  return RunProgram(args);
}

// Parses the file with the same reader the setup uses and keeps only its product part.
ProductConfig ReadProduct(const fs::path& path) {
  std::string bytes = ReadAll(path);
  return ReadProductXml(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), true)
      .product;
}

// These exact bytes, the CRLF ending included, are what the sign run reads from disk and what
// CheckRuntimeSignature is given directly below.
const char kRuntime[] = "<qvrp><downloader><runtime><version>5.0</version></runtime></downloader></qvrp>\r\n";
// ProductID 4711 is the id that the sign and verify runs name.
const char kProduct[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product>\n\t<ProductID>4711</ProductID>\n</Product>\n";

TEST(QivSign, KeysSignVerifyAndStampRoundTrip) {
  qiv::test::ScratchDir scratch("qiv-sign");
  const fs::path dir = scratch.path();
  const std::string key = (dir / "maker.key").string();

  // Keys: two files of mode 0600, never overwritten.
  RunResult made = Sign({"keygen", key});
  ASSERT_EQ(made.code, 0) << made.err;
  // Both the private key and its .pub file must have mode 0600.
  for (const std::string& f : {key, key + ".pub"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  const std::string private_pem = ReadAll(key);
  // The private key written to disk is parsed so its public half can be compared with what keygen
  // printed.
  std::optional<support::PrivateKey> maker = support::PrivateKey::FromPem(private_pem);
  ASSERT_TRUE(maker);
  EXPECT_NE(made.out.find("public key " + maker->Public().Text()), std::string::npos) << made.out;
  // A second keygen on the same name fails with 1 and leaves the private key unchanged.
  RunResult again = Sign({"keygen", key});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos);
  EXPECT_EQ(ReadAll(key), private_pem);
  ASSERT_TRUE(WriteAll(dir / "other.key.pub", "x"));
  EXPECT_EQ(Sign({"keygen", (dir / "other.key").string()}).code, 1);  // its .pub is in the way
  // The refusal caused by the stray .pub creates no private key either.
  EXPECT_FALSE(fs::exists(dir / "other.key"));

  // Stamp the key into a product XML; the setup's own reading finds it.
  const fs::path product = dir / "product.xml";
  ASSERT_TRUE(WriteAll(product, kProduct));
  RunResult stamped = Sign({"stamp", "--pub", key + ".pub", product.string()});
  ASSERT_EQ(stamped.code, 0) << stamped.err;
  // The product file is read back as the setup reads it: exactly one pinned key, the maker's, and
  // the product id unchanged.
  ProductConfig p = ReadProduct(product);
  ASSERT_EQ(PinnedKeys(p).size(), 1u);
  EXPECT_EQ(PinnedKeys(p)[0], maker->Public());
  EXPECT_EQ(p.ProductID, L"4711");
  // Stamping the same key twice succeeds without pinning it a second time.
  EXPECT_EQ(Sign({"stamp", "--pub", key + ".pub", product.string()}).code, 0);  // already there: unchanged
  EXPECT_EQ(PinnedKeys(ReadProduct(product)).size(), 1u);

  // Sign the runtime XML; the setup's check accepts it for this product.
  const fs::path runtime = dir / "runtime.xml";
  ASSERT_TRUE(WriteAll(runtime, kRuntime));
  // A fixed issue time and 30 days of validity make the expiry computable: issued + 30 × 86400
  // seconds.
  RunResult signed_run = Sign({"sign", "--key", key, "--product", "4711", "--issued", "2026-01-01T00:00:00Z",
                               "--valid-days", "30", runtime.string()});
  ASSERT_EQ(signed_run.code, 0) << signed_run.err;
  const std::string sig = ReadAll(runtime.string() + ".sig");
  const int64_t issued = 1767225600;  // 2026-01-01T00:00:00Z
  // Checked as the setup would check it: one hour after issue, against the keys pinned in the
  // product, for product 4711.
  support::RuntimeCheck check = support::CheckRuntimeSignature(sig, kRuntime, PinnedKeys(p), "4711",
                                                               issued + 3600, std::nullopt);
  EXPECT_EQ(check.verdict, support::RuntimeVerdict::kAccepted);
  EXPECT_EQ(check.fields.issued, issued);
  EXPECT_EQ(check.fields.expires, issued + 30 * 86400);

  // Each verify case trusts the key either through the stamped product XML or through --pub with
  // --product, and gives its own --now; the output must begin with the word in says.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {"as signed", {"--product-xml", product.string(), "--now", "2026-01-02T00:00:00Z"}, 0, "accepted"},
      {"with the public key", {"--pub", key + ".pub", "--product", "4711", "--now", "2026-01-02T00:00:00Z"}, 0,
       "accepted"},
      {"after its expiry", {"--product-xml", product.string(), "--now", "2026-02-01T00:00:00Z"}, 1, "expired"},
      {"for another product", {"--pub", key + ".pub", "--product", "4712", "--now", "2026-01-02T00:00:00Z"}, 1,
       "other product"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(runtime.string());
    RunResult r = Sign(args);
    EXPECT_EQ(r.code, c.code) << c.name << r.err;
    // rfind at position 0 tests whether the output starts with the expected word.
    EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << c.name << ": " << r.out;
  }
  // One byte of the runtime XML changed: refused.
  ASSERT_TRUE(WriteAll(runtime, std::string(kRuntime).replace(std::string(kRuntime).find("5.0"), 3, "5.1")));
  RunResult changed = Sign({"verify", "--product-xml", product.string(), "--now", "2026-01-02T00:00:00Z",
                            runtime.string()});
  EXPECT_EQ(changed.code, 1);
  EXPECT_EQ(changed.out.rfind("bad signature", 0), 0u) << changed.out;
}

// Key rotation: the product pins both keys, the runtime is signed by both, and stamping with
// --only then leaves the new key pinned alone.
TEST(QivSign, RotationSignsWithBothKeysAndStampsTheNewOneAlone) {
  qiv::test::ScratchDir scratch("qiv-sign-rotate");
  const fs::path dir = scratch.path();
  const std::string old_key = (dir / "old.key").string(), new_key = (dir / "new.key").string();
  ASSERT_EQ(Sign({"keygen", old_key}).code, 0);
  ASSERT_EQ(Sign({"keygen", new_key}).code, 0);
  const fs::path product = dir / "product.xml", runtime = dir / "runtime.xml";
  ASSERT_TRUE(WriteAll(product, kProduct));
  ASSERT_TRUE(WriteAll(runtime, kRuntime));
  ASSERT_EQ(Sign({"stamp", "--pub", old_key + ".pub", product.string()}).code, 0);
  ASSERT_EQ(Sign({"stamp", "--pub", new_key + ".pub", product.string()}).code, 0);
  // Each stamp with a different key adds a pin, giving two.
  EXPECT_EQ(PinnedKeys(ReadProduct(product)).size(), 2u);

  ASSERT_EQ(Sign({"sign", "--key", old_key, "--product", "4711", "--valid-days", "1", runtime.string()}).code, 0);
  // --append adds a second signature block to the existing .sig instead of replacing it.
  RunResult appended =
      Sign({"sign", "--key", new_key, "--product", "4711", "--valid-days", "1", "--append", runtime.string()});
  ASSERT_EQ(appended.code, 0) << appended.err;
  // The .sig must hold one block per key.
  auto blocks = support::ParseRuntimeSignature(ReadAll(runtime.string() + ".sig"));
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->size(), 2u);
  // A setup pinning either key accepts the file.
  for (const std::string& k : {old_key, new_key}) {
    // Verifying with only one of the two public keys must still succeed.
    RunResult r = Sign({"verify", "--pub", k + ".pub", "--product", "4711", runtime.string()});
    EXPECT_EQ(r.code, 0) << k << r.out << r.err;
  }
  // The new key alone from now on.
  ASSERT_EQ(Sign({"stamp", "--only", "--pub", new_key + ".pub", product.string()}).code, 0);
  std::vector<support::PublicKey> pinned = PinnedKeys(ReadProduct(product));
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(pinned[0], *support::PublicKey::FromPem(ReadAll(new_key + ".pub")));

  // Wrong use: exit code 2.
  EXPECT_EQ(Sign({"sign", "--key", old_key, "--product", "4711", runtime.string()}).code, 2);  // no expiry
  EXPECT_EQ(Sign({"frobnicate"}).code, 2);
}

}  // namespace
