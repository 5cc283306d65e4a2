// Digests of whole files: MD5 always and SHA-256 when asked, both fed from
// the same reads, so a file is read once whatever is checked.
//
// Text forms: MD5 as 32 and SHA-256 as 64 upper-case hexadecimal digits, no
// separators. Digests given by others may come in lower case; compare them
// with SameDigest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class DigestSet { kMd5, kMd5AndSha256 };

struct FileDigests {
  std::wstring md5;     // empty when the file could not be read completely
  std::wstring sha256;  // empty as well, and when not asked for
};

// The digests of the file's contents, or empty texts when the file cannot be
// opened or read completely (a file that shrinks while it is hashed has no
// digest). Reads in 64 MiB pieces. One such hash runs at a time in the
// process (other calls wait for it), so downloads that finish together do
// not each hold a 64 MiB buffer at once.
FileDigests GetFileDigests(const std::wstring& path, DigestSet set);
// The same for a regular file already open as `fd` (read from its start;
// `fd` stays open): the bytes of that very file, whatever its name names.
FileDigests GetOpenFileDigests(int fd, DigestSet set);

// GetFileDigests with the piece size chosen and a hook called after every
// piece with the bytes read so far (tests change the file underway), and
// without the one-at-a-time lock.
FileDigests GetFileDigestsPieces(const std::wstring& path, DigestSet set, size_t piece_bytes,
                                 const std::function<void(int64_t)>& after_piece);

// True when `expected` is a SHA-256 text form (64 hexadecimal digits, either
// case).
bool IsSha256Text(std::wstring_view expected);

// Two digest texts name the same digest: equal up to the case of the
// hexadecimal letters, and neither empty.
bool SameDigest(std::wstring_view a, std::wstring_view b);
