// qiv-sign: what a product's maker needs so that its setups trust only the
// runtime configurations it signed.
//
//   qiv-sign keygen KEY
//       makes an Ed25519 key pair: KEY (private, PEM) and KEY.pub (public,
//       PEM), both mode 0600; refuses when either file exists. Prints the
//       key id and the public key text.
//   qiv-sign sign --key KEY --product ID (--expires T | --valid-days N)
//                 [--issued T] [--out SIG] [--append] RUNTIME
//       signs the exact bytes of the runtime XML RUNTIME for product ID,
//       issued at T (default: now) and valid until the expiry; writes the
//       signature file SIG (default RUNTIME.sig). --append adds the block
//       to an existing SIG (signing with two keys while moving to a new
//       one). T is seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ.
//   qiv-sign verify (--pub KEY.pub | --product-xml FILE) [--product ID]
//                   [--now T] RUNTIME [SIG]
//       checks SIG (default RUNTIME.sig) as a setup would (without this
//       machine's record of issue times); with --product-xml the keys and
//       the product number come from that product XML. Exit 0 when
//       accepted, 1 when refused.
//   qiv-sign stamp --pub KEY.pub [--only] PRODUCT_XML
//       writes the public key into the product XML's TrustKeys (added
//       beside the keys already there; --only: in their place). The file is
//       read back as the setup reads it before it replaces the original.
//
// Exit codes: 0 done, 1 refused or failed, 2 wrong use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/product_config.h"
#include "app/runtime_trust.h"
#include "platform/text/text.h"
#include "support/ed25519_key.h"
#include "support/runtime_signature.h"

namespace {

// Prints the reason and the synopsis of all four commands on standard error and gives exit code 2,
// the code for wrong use; Fail below gives 1 for a refusal or a failure.
int Usage(const std::string& why) {
  std::cerr << "qiv-sign: " << why << "\n"
            << "usage: qiv-sign keygen KEY\n"
            << "       qiv-sign sign --key KEY --product ID (--expires T | --valid-days N) [--issued T]"
               " [--out SIG] [--append] RUNTIME\n"
            << "       qiv-sign verify (--pub KEY.pub | --product-xml FILE) [--product ID] [--now T] RUNTIME [SIG]\n"
            << "       qiv-sign stamp --pub KEY.pub [--only] PRODUCT_XML\n";
  return 2;
}

int Fail(const std::string& why) {
  std::cerr << "qiv-sign: " << why << "\n";
  return 1;
}

// The command line of one subcommand as ReadArgs sorts it. A repeated option keeps its last value,
// because the map entry is overwritten; a repeated flag is stored twice, and Has finds it either
// way.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> flags;
  std::vector<std::string> files;
  bool Has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
  // An absent option reads as an empty string, so callers cannot tell "not given" from "given
  // empty"; each command treats both as missing.
  std::string Get(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

// Options with a value, flags without; the rest are files. False on an
// unknown option or a missing value.
bool ReadArgs(int argc, char** argv, const std::vector<std::string>& with_value,
              const std::vector<std::string>& flags, Args* out, std::string* error) {
  // Starts at 2 because argv[1] is the command. Any word not beginning with "--" is a file,
  // including "-x", and a lone "--" is an unknown option.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      out->files.push_back(a);
    } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      out->flags.push_back(a);
    } else if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      // The next word is taken as the value as it stands, even when it begins with "--", and the
      // loop skips past it.
      out->options[a] = argv[++i];
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// Gives nullopt when the file cannot be opened or the read fails; an empty file gives an empty
// string, not nullopt.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Writes a new file with mode 0600; never replaces one.
bool WriteNewSecretFile(const std::string& path, const std::string& text, std::string* error) {
  // O_EXCL makes the call fail when the path exists and O_NOFOLLOW when it is a symbolic link, so
  // an existing file is never written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The mode given to open is filtered by the umask, so fchmod sets exactly 0600 on the new file.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried; a write that returns 0 ends the loop as a
    // failure instead of spinning.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // fsync and close stand on the left of &&, so they run even after a failed write and the
  // descriptor is always closed.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // On any failure the half-written file is removed, so no partial key is left at the path.
  if (!ok) {
    *error = path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
  }
  return ok;
}

// Replaces `path` by `text` through a temporary file beside it.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  // The temporary file sits beside the target so that rename stays within one file system; any
  // leftover from an earlier run is removed first.
  std::string temp = path + ".qiv-sign-tmp";
  ::unlink(temp.c_str());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      *error = temp + ": cannot be written";
      ::unlink(temp.c_str());
      return false;
    }
  }
  // rename swaps the new text in for the old file in one step, so a reader sees either the old
  // file or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ.
std::optional<int64_t> ReadTime(const std::string& text) {
  // Up to 18 digits always fit in int64_t, so stoll cannot overflow here.
  if (!text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos) {
    return std::stoll(text);
  }
  std::tm tm{};
  char z = 0;
  // Seven fields must match, the last character must be 'Z' and the length must be exactly 20, so
  // trailing text or a missing Z is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &z) != 7 || z != 'Z' || text.size() != 20) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  time_t t = timegm(&tm);
  // Times before 1970 give a negative value and are refused.
  if (t < 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::string Utc(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  // Stays "?" when gmtime_r cannot convert the value.
  char text[32] = "?";
  if (gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<support::PrivateKey> LoadPrivateKey(const std::string& path, std::string* error) {
  struct stat st {};
  // Any group or other permission bit only triggers a warning; the key is still loaded. When stat
  // fails there is no warning, and ReadFile decides the outcome.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    std::cerr << "qiv-sign: warning: " << path << " can be read by others (mode "
              << std::oct << (st.st_mode & 0777) << std::dec << ")\n";
  }
  std::optional<std::string> pem = ReadFile(path);
  std::optional<support::PrivateKey> key = pem ? support::PrivateKey::FromPem(*pem) : std::nullopt;
  if (!key) *error = path + ": no Ed25519 private key";
  return key;
}

std::optional<support::PublicKey> LoadPublicKey(const std::string& path, std::string* error) {
  std::optional<std::string> text = ReadFile(path);
  std::optional<support::PublicKey> key;
  if (text) key = support::PublicKey::FromPem(*text);
  // A file that is not PEM is tried again as the key's bare text.
  if (!key && text) key = support::PublicKey::FromText(*text);  // the bare base64 text works too
  if (!key) *error = path + ": no Ed25519 public key";
  return key;
}

std::optional<ProductXml> ReadProduct(const std::string& bytes) {
  auto data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Any error other than kNone counts as "no product XML".
  ProductXml xml = ReadProductXml(data, true);
  if (xml.error != ProductXmlError::kNone) return std::nullopt;
  return xml;
}

int Keygen(const Args& a) {
  // keygen accepts no options, and ReadArgs has already turned any "--" word into an error, so
  // only the file count is really in question here.
  if (a.files.size() != 1 || !a.options.empty() || !a.flags.empty()) return Usage("keygen takes one file name");
  const std::string path = a.files[0];
  const std::string pub = path + ".pub";
  struct stat st {};
  // lstat counts a dangling symbolic link as existing too. Both paths are checked before either
  // file is written.
  for (const std::string& p : {path, pub}) {
    if (::lstat(p.c_str(), &st) == 0) return Fail(p + " exists; a key is never overwritten");
  }
  std::optional<support::PrivateKey> key = support::PrivateKey::Generate();
  if (!key) return Fail("no key could be made");
  std::string error;
  if (!WriteNewSecretFile(path, key->Pem(), &error)) return Fail(error);
  // If the public key cannot be written, the private key is removed, so no half pair is left
  // behind.
  if (!WriteNewSecretFile(pub, key->Public().Pem(), &error)) {
    ::unlink(path.c_str());
    return Fail(error);
  }
  std::cout << "key id " << key->Public().Id() << "\npublic key " << key->Public().Text() << "\n";
  return 0;
}

int Sign(const Args& a) {
  if (a.files.size() != 1) return Usage("sign takes one runtime XML");
  const std::string runtime = a.files[0];
  const std::string out = a.Get("--out").empty() ? runtime + ".sig" : a.Get("--out");
  const std::string product = a.Get("--product");
  if (a.Get("--key").empty() || product.empty()) return Usage("sign needs --key and --product");
  // The issue time defaults to the current time.
  std::optional<int64_t> issued = a.Get("--issued").empty() ? std::optional<int64_t>(std::time(nullptr))
                                                             : ReadTime(a.Get("--issued"));
  if (!issued) return Usage("--issued is no time");
  std::optional<int64_t> expires;
  // Both sides are equal when both options or neither are given, so exactly one is required.
  if (!a.Get("--expires").empty() == !a.Get("--valid-days").empty()) {
    return Usage("sign needs one of --expires and --valid-days");
  }
  if (!a.Get("--expires").empty()) {
    expires = ReadTime(a.Get("--expires"));
  } else {
    const std::string days = a.Get("--valid-days");
    // Up to five digits are accepted, so at most 99999 days. For example, --valid-days 30 gives
    // issued + 30 × 86400 = issued + 2592000 seconds; any other text leaves the expiry empty and
    // gives the usage error.
    if (!days.empty() && days.size() <= 5 && days.find_first_not_of("0123456789") == std::string::npos) {
      expires = *issued + std::stoll(days) * 86400;
    }
  }
  if (!expires) return Usage("the expiry is no time");
  if (*expires <= *issued) return Fail("the expiry must come after the issue time");

  std::string error;
  std::optional<support::PrivateKey> key = LoadPrivateKey(a.Get("--key"), &error);
  if (!key) return Fail(error);
  std::optional<std::string> body = ReadFile(runtime);
  if (!body) return Fail(runtime + ": cannot be read");
  if (body->empty()) return Fail(runtime + ": empty");
  std::string block = support::MakeRuntimeSignature(*key, product, *issued, *expires, *body);
  if (block.empty()) return Fail("the signature could not be made (is the product one word?)");
  std::string text = block;
  // The existing file must already parse as a signature file. A newline is added if it lacks one,
  // then a blank line separates the old blocks from the new one.
  if (a.Has("--append")) {
    std::optional<std::string> before = ReadFile(out);
    if (!before) return Fail(out + ": cannot be read to append to");
    if (!support::ParseRuntimeSignature(*before)) return Fail(out + ": is no signature file");
    std::string joined = *before;
    if (!joined.empty() && joined.back() != '\n') joined.push_back('\n');
    text = joined + "\n" + block;
  }
  // What is written must check as a setup checks it.
  support::RuntimeCheck check = support::CheckRuntimeSignature(text, *body, {key->Public()}, product,
                                                               *issued, std::nullopt);
  if (check.verdict != support::RuntimeVerdict::kAccepted) {
    return Fail(std::string("the new signature does not check: ") + support::RuntimeVerdictText(check.verdict));
  }
  // The signature file is replaced only after the check passes, so a failed check leaves any old
  // signature file as it was.
  if (!ReplaceFile(out, text, &error)) return Fail(error);
  std::cout << "signed " << runtime << " for product " << product << " with key " << key->Public().Id()
            << ", issued " << Utc(*issued) << ", expires " << Utc(*expires) << " -> " << out << "\n";
  return 0;
}

int Verify(const Args& a) {
  if (a.files.empty() || a.files.size() > 2) return Usage("verify takes a runtime XML and maybe its signature");
  const std::string runtime = a.files[0];
  const std::string sig_path = a.files.size() == 2 ? a.files[1] : runtime + ".sig";
  std::vector<support::PublicKey> keys;
  std::string product = a.Get("--product");
  std::string error;
  // As in sign, exactly one source of keys is required.
  if (!a.Get("--pub").empty() == !a.Get("--product-xml").empty()) {
    return Usage("verify needs one of --pub and --product-xml");
  }
  if (!a.Get("--pub").empty()) {
    std::optional<support::PublicKey> key = LoadPublicKey(a.Get("--pub"), &error);
    if (!key) return Fail(error);
    keys.push_back(*key);
  } else {
    std::optional<std::string> bytes = ReadFile(a.Get("--product-xml"));
    std::optional<ProductXml> xml = bytes ? ReadProduct(*bytes) : std::nullopt;
    if (!xml) return Fail(a.Get("--product-xml") + ": no product XML");
    if (!xml->product.pins_keys) return Fail(a.Get("--product-xml") + ": pins no key (its setups check nothing)");
    keys = PinnedKeys(xml->product);
    // With --product-xml and no --product, the product ID comes from the XML itself.
    if (product.empty()) product = platform::WideToUtf8String(xml->product.ProductID);
  }
  if (product.empty()) return Usage("verify needs --product");
  std::optional<int64_t> now =
      a.Get("--now").empty() ? std::optional<int64_t>(std::time(nullptr)) : ReadTime(a.Get("--now"));
  if (!now) return Usage("--now is no time");
  std::optional<std::string> body = ReadFile(runtime);
  if (!body) return Fail(runtime + ": cannot be read");
  std::optional<std::string> sig = ReadFile(sig_path);
  support::RuntimeCheck check = support::CheckRuntimeSignature(sig, *body, keys, product, *now, std::nullopt);
  std::cout << support::RuntimeVerdictText(check.verdict);
  // The fields are printed only for verdicts that got past reading the block.
  if (check.verdict != support::RuntimeVerdict::kMissing && check.verdict != support::RuntimeVerdict::kMalformed) {
    std::cout << ": product " << check.fields.product << ", key " << check.fields.key_id << ", issued "
              << Utc(check.fields.issued) << ", expires " << Utc(check.fields.expires);
  }
  std::cout << "\n";
  // Only kAccepted exits 0; every other verdict exits 1.
  return check.verdict == support::RuntimeVerdict::kAccepted ? 0 : 1;
}

// The product XML with `key` among (or, `only`, instead of) its TrustKeys.
std::optional<std::string> Stamped(const std::string& xml, const std::string& key, bool only) {
  std::string text = xml;
  const std::string open = "<TrustKeys>", close = "</TrustKeys>";
  // The tags are found as plain text, not by parsing the XML; only the first <TrustKeys> and the
  // first </TrustKeys> count.
  size_t at = text.find(open);
  size_t end = text.find(close);
  if (at != std::string::npos && end != std::string::npos && end > at) {
    if (only) {
      // With --only, the whole element, tags included, is cut out. A new one is then written at
      // the same offset further down.
      text.erase(at, end + close.size() - at);
    } else {
      // The key goes just before the closing tag. For a layout like "<Key>A</Key>\n\t</TrustKeys>"
      // this gives "<Key>A</Key>\n\t\t<Key>B</Key>\n\t</TrustKeys>", matching the indentation.
      text.insert(end, "\t<Key>" + key + "</Key>\n\t");
      return text;
    }
  } else if (at != std::string::npos || end != std::string::npos) {
    return std::nullopt;  // only half an element, or an empty <TrustKeys/>
  }
  // With no TrustKeys element at all, a new one is added before the last </Product>.
  size_t product_end = text.rfind("</Product>");
  if (product_end == std::string::npos) return std::nullopt;
  if (only && at != std::string::npos) {
    text.insert(at, open + "\n\t\t<Key>" + key + "</Key>\n\t" + close);
  } else {
    text.insert(product_end, "\t" + open + "\n\t\t<Key>" + key + "</Key>\n\t" + close + "\n");
  }
  return text;
}

int Stamp(const Args& a) {
  if (a.files.size() != 1 || a.Get("--pub").empty()) return Usage("stamp needs --pub and one product XML");
  const std::string path = a.files[0];
  std::string error;
  std::optional<support::PublicKey> key = LoadPublicKey(a.Get("--pub"), &error);
  if (!key) return Fail(error);
  std::optional<std::string> bytes = ReadFile(path);
  std::optional<ProductXml> before = bytes ? ReadProduct(*bytes) : std::nullopt;
  if (!before) return Fail(path + ": no product XML");
  const bool only = a.Has("--only");
  std::vector<support::PublicKey> had = PinnedKeys(before->product);
  // Nothing needs writing when the key is already pinned, unless --only must still remove the
  // other keys.
  if (std::find(had.begin(), had.end(), *key) != had.end() && (!only || had.size() == 1)) {
    std::cout << path << " already pins key " << key->Id() << "\n";
    return 0;
  }
  std::optional<std::string> text = Stamped(*bytes, key->Text(), only);
  // The stamped text is read back as a setup reads it. The key must be there, and the count must
  // be exactly 1 with --only or one more than before otherwise; if not, the original is left
  // untouched.
  std::optional<ProductXml> after = text ? ReadProduct(*text) : std::nullopt;
  std::vector<support::PublicKey> now = after ? PinnedKeys(after->product) : std::vector<support::PublicKey>();
  size_t expected = only ? 1 : had.size() + 1;
  if (!after || std::find(now.begin(), now.end(), *key) == now.end() || now.size() != expected) {
    return Fail(path + ": the key could not be written where the setup reads it");
  }
  if (!ReplaceFile(path, *text, &error)) return Fail(error);
  std::cout << path << " pins key " << key->Id() << (only ? " alone" : "") << " (" << now.size() << " in all)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  Args a;
  std::string error;
  bool read = false;
  if (command == "keygen") {
    // Each command accepts only its own options and flags, so an option meant for another command
    // is rejected as unknown.
    read = ReadArgs(argc, argv, {}, {}, &a, &error);
    return read ? Keygen(a) : Usage(error);
  }
  if (command == "sign") {
    read = ReadArgs(argc, argv, {"--key", "--product", "--issued", "--expires", "--valid-days", "--out"}, {"--append"},
                    &a, &error);
    return read ? Sign(a) : Usage(error);
  }
  if (command == "verify") {
    read = ReadArgs(argc, argv, {"--pub", "--product-xml", "--product", "--now"}, {}, &a, &error);
    return read ? Verify(a) : Usage(error);
  }
  if (command == "stamp") {
    read = ReadArgs(argc, argv, {"--pub"}, {"--only"}, &a, &error);
    return read ? Stamp(a) : Usage(error);
  }
  return Usage("unknown command " + command);
}
