// SHA-512, AES-256-CBC, HMAC-SHA-512 and Base64 through OpenSSL. Every
// OpenSSL failure becomes an "Encryption" error naming the operation.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <initializer_list>
#include <span>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"

namespace sorvo {

using Bytes = std::span<const unsigned char>;

inline constexpr size_t kSha512Size = 64;
inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAesKeySize = 32;

// `n` rounded up to whole AES blocks.
constexpr size_t aes_padded_size(size_t n) { return (n + kAesBlockSize - 1) & ~(kAesBlockSize - 1); }

// The algorithms and reusable contexts of one encryption. The contexts hold
// key schedules; OpenSSL wipes them when they are freed.
class CryptoSession {
 public:
  CryptoSession() = default;
  CryptoSession(const CryptoSession&) = delete;
  CryptoSession& operator=(const CryptoSession&) = delete;
  ~CryptoSession();

  // Fetches the algorithms and makes the contexts; call once before use.
  Status open();

  // out[0..64] = SHA-512 of the concatenation of `parts`. `out` may overlap
  // the parts: it is written only after they have all been read.
  Status sha512(std::initializer_list<Bytes> parts, unsigned char* out);

  // AES-256-CBC of `in` zero-padded to whole blocks (no padding when it is
  // already whole; never PKCS#7). Writes aes_padded_size(in.size()) bytes.
  Status aes_encrypt(const unsigned char* key, const unsigned char* iv, Bytes in, unsigned char* out);

  // The same under one key for many segments: set the key once, then
  // encrypt each segment with its own IV.
  Status aes_set_key(const unsigned char* key);
  Status aes_segment(const unsigned char* iv, Bytes in, unsigned char* out);

  Status hmac_begin(Bytes key);
  Status hmac_update(Bytes data);
  Status hmac_final(unsigned char* out);

 private:
  Status aes_run(Bytes in, unsigned char* out);

  EVP_MD* sha512_ = nullptr;
  EVP_CIPHER* aes_ = nullptr;
  EVP_MAC* hmac_ = nullptr;
  EVP_MD_CTX* md_ctx_ = nullptr;
  EVP_CIPHER_CTX* cipher_ctx_ = nullptr;
  EVP_MAC_CTX* mac_ctx_ = nullptr;
};

// Appends the standard Base64 text of `in` ("=" padding, no line breaks).
Status append_base64(ByteBuffer& out, Bytes in);

}  // namespace sorvo
