/*
 * Wraps one EVP context for incremental MD5 and turns the final digest into upper-case hexadecimal
 * text. The file functions pass through to the digest routines with MD5 alone and return only the
 * MD5 text.
 */
#include "download/md5.h"

#include <cstdio>
#include <openssl/evp.h>

#include "download/file_digest.h"

MD5::MD5() {
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

MD5::~MD5() {
  if (ctx_) EVP_MD_CTX_free(ctx_);
}

void MD5::Update(const void* data, size_t size) {
  // Without a context, or with no data, the call does nothing.
  if (ctx_ && size > 0) EVP_DigestUpdate(ctx_, data, size);
}

std::string MD5::FinalText() {
  if (!ctx_) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Anything but the 16 bytes of an MD5 digest gives an empty text.
  if (EVP_DigestFinal_ex(ctx_, digest, &len) != 1 || len != 16) return std::string();
  std::string text;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    text += hex;
  }
  return text;
}

std::wstring GetFileMd5Pieces(const std::wstring& path, size_t piece_bytes,
                              const std::function<void(int64_t)>& after_piece) {
  return GetFileDigestsPieces(path, DigestSet::kMd5, piece_bytes, after_piece).md5;
}

std::wstring GetFileMd5(const std::wstring& path) { return GetFileDigests(path, DigestSet::kMd5).md5; }
