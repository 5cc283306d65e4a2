/*
 * Computes the MD5 digest of a regular file, and its SHA-256 digest when asked, as upper-case
 * hexadecimal text. It reads the file with pread from offset 0 in pieces and feeds each piece to
 * one EVP context per digest. Any failure gives empty FileDigests, and a digest is only produced
 * when the bytes read equal the size fstat reported at the start. GetFileDigests and
 * GetOpenFileDigests take one process-wide mutex for the whole hash; GetFileDigestsPieces does
 * not. IsSha256Text and SameDigest check and compare hexadecimal text without regard to case.
 */
#include "download/file_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/text.h"

namespace {

// One running digest of OpenSSL's EVP interface.
class EvpDigest {
 public:
  // When allocation or initialisation fails, ctx_ stays null; ok() reports this, and callers check
  // it before feeding data.
  explicit EvpDigest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ && EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~EvpDigest() {
    if (ctx_) EVP_MD_CTX_free(ctx_);
  }
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  // A zero-length piece reports success without calling EVP.
  bool Update(const void* data, size_t size) { return size == 0 || EVP_DigestUpdate(ctx_, data, size) == 1; }
  std::wstring FinalText() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed final step gives empty text, which callers treat as "no digest".
    if (EVP_DigestFinal_ex(ctx_, digest, &len) != 1) return std::wstring();
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring text;
    for (unsigned int i = 0; i < len; ++i) {
      // Each byte becomes two digits, high nibble first: 0x3A gives "3A". So MD5 (16 bytes) gives
      // 32 characters and SHA-256 (32 bytes) gives 64.
      text.push_back(static_cast<wchar_t>(kHex[digest[i] >> 4]));
      text.push_back(static_cast<wchar_t>(kHex[digest[i] & 15]));
    }
    return text;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Only ASCII a to z change; any other character comes back unchanged.
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

}  // namespace

namespace {

// The digests of what the open regular file `fd` holds, from its start;
// leaves `fd` open.
FileDigests OpenFileDigests(int fd, DigestSet set, size_t piece_bytes, const std::function<void(int64_t)>& after_piece) {
  struct stat st {};
  // A zero piece size would never advance. A file that is not regular (a pipe or a device) is
  // refused, because the fstat size is the amount to read.
  if (piece_bytes == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const int64_t size = st.st_size;
  const bool sha = set == DigestSet::kMd5AndSha256;
  // With nothrow, a failed allocation of the piece buffer yields empty digests instead of an
  // exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[piece_bytes]());
  EvpDigest md5(EVP_md5());
  std::unique_ptr<EvpDigest> sha256 = sha ? std::make_unique<EvpDigest>(EVP_sha256()) : nullptr;
  if (!buffer || !md5.ok() || (sha256 && !sha256->ok())) return {};
  int64_t done = 0;
  bool fed = true;
  while (done < size) {
    // Each read asks for the smaller of a piece and what is left: for 100 MiB with 64 MiB pieces,
    // 64 MiB and then 36 MiB. Bytes appended after the fstat are never read.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(piece_bytes), size - done));
    ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before its starting size. The loop stops with done below
    // size, and the result is empty.
    if (n <= 0) break;
    // Each piece goes to both digests while it is in the buffer.
    fed = md5.Update(buffer.get(), static_cast<size_t>(n)) &&
          (!sha256 || sha256->Update(buffer.get(), static_cast<size_t>(n)));
    if (!fed) break;
    done += n;
    if (after_piece) after_piece(done);
  }
  // Only the whole file, as large as it was when opened, has a digest.
  if (!fed || done != size) return {};
  FileDigests out;
  out.md5 = md5.FinalText();
  if (sha256) out.sha256 = sha256->FinalText();
  // A failed final step for either digest makes the whole result empty, never half filled.
  if (out.md5.empty() || (sha && out.sha256.empty())) return {};
  return out;
}

// A function-local static is constructed once, thread-safely, on first use.
std::mutex& OneAtATime() {
  static std::mutex lock;
  return lock;
}

}  // namespace

FileDigests GetFileDigestsPieces(const std::wstring& path, DigestSet set, size_t piece_bytes,
                                 const std::function<void(int64_t)>& after_piece) {
  if (path.empty()) return {};
  // With O_NOFOLLOW, a symbolic link as the last component makes open fail. O_NONBLOCK keeps open
  // from waiting on a FIFO, which the regular-file check then refuses.
  int fd = ::open(platform::WideToUtf8String(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  FileDigests out = OpenFileDigests(fd, set, piece_bytes, after_piece);
  ::close(fd);
  return out;
}

FileDigests GetFileDigests(const std::wstring& path, DigestSet set) {
  // The mutex is held for the whole hash, so a second caller waits until the first has finished.
  std::lock_guard<std::mutex> lock(OneAtATime());
  return GetFileDigestsPieces(path, set, 64u * 1024 * 1024, nullptr);
}

FileDigests GetOpenFileDigests(int fd, DigestSet set) {
  std::lock_guard<std::mutex> lock(OneAtATime());
  return OpenFileDigests(fd, set, 64u * 1024 * 1024, nullptr);
}

bool IsSha256Text(std::wstring_view expected) {
  return expected.size() == 64 && std::all_of(expected.begin(), expected.end(), [](wchar_t c) {
           return (c >= L'0' && c <= L'9') || (Upper(c) >= L'A' && Upper(c) <= L'F');
         });
}

bool SameDigest(std::wstring_view a, std::wstring_view b) {
  // Because an empty text never matches, a failed digest (empty) never equals an expected one.
  // Texts of different lengths, such as MD5 against SHA-256, differ.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}
