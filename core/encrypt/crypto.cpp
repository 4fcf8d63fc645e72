/*
 * Wraps OpenSSL's SHA-512, AES-256-CBC and HMAC-SHA-512 in a CryptoSession that fetches each
 * algorithm once in open() and keeps one reusable context per kind, so open() must succeed before
 * any other method is called. Each hash call restarts its digest context, AES takes its key
 * through aes_set_key (or aes_encrypt) and then one IV per segment, and HMAC runs as begin, any
 * number of updates, then final. Every failure goes through crypto_error, which also empties
 * OpenSSL's error queue. append_base64 needs no session.
 */
#include "core/encrypt/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <limits>
#include <string>

namespace sorvo {

namespace {

// "crypto: {operation} failed", with OpenSSL's reason when it gives one.
// The queue is cleared so that no stale entry reaches a later call.
SorvoXlsxError crypto_error(const char* operation) {
  std::string message = "crypto: ";
  message += operation;
  message += " failed";
  // Peeking reads the newest queued error without removing it; the whole queue is cleared just
  // below.
  const unsigned long code = ERR_peek_last_error();
  if (code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) {
      message += " (";
      message += reason;
      message += ")";
    }
  }
  ERR_clear_error();
  return make_error(ErrorCode::Encryption, std::move(message));
}

// OpenSSL takes lengths as int, so a larger size_t would wrap when cast.
bool fits_int(size_t n) { return n <= static_cast<size_t>(std::numeric_limits<int>::max()); }

}  // namespace

// The contexts are freed before the algorithm objects; the MAC context was created from hmac_.
CryptoSession::~CryptoSession() {
  EVP_MAC_CTX_free(mac_ctx_);
  EVP_CIPHER_CTX_free(cipher_ctx_);
  EVP_MD_CTX_free(md_ctx_);
  EVP_MAC_free(hmac_);
  EVP_CIPHER_free(aes_);
  EVP_MD_free(sha512_);
}

Status CryptoSession::open() {
#ifdef SORVO_STATIC_OPENSSL
  // Linked in statically, libcrypto belongs to this module alone: it reads
  // no configuration file, which could name providers of another build.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return crypto_error("initialising OpenSSL");
#endif
  // A null library context and property query use OpenSSL's default context and providers.
  sha512_ = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  if (sha512_ == nullptr) return crypto_error("loading SHA-512");
  aes_ = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (aes_ == nullptr) return crypto_error("loading AES-256-CBC");
  hmac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac_ == nullptr) return crypto_error("loading HMAC");
  md_ctx_ = EVP_MD_CTX_new();
  cipher_ctx_ = EVP_CIPHER_CTX_new();
  // The MAC context is made from hmac_, so HMAC has to be fetched first.
  mac_ctx_ = EVP_MAC_CTX_new(hmac_);
  if (md_ctx_ == nullptr || cipher_ctx_ == nullptr || mac_ctx_ == nullptr) return crypto_error("creating contexts");
  return {};
}

Status CryptoSession::sha512(std::initializer_list<Bytes> parts, unsigned char* out) {
  // Init_ex2 resets the context, so each call hashes only this call's parts.
  if (EVP_DigestInit_ex2(md_ctx_, sha512_, nullptr) != 1) return crypto_error("SHA-512");
  for (Bytes part : parts) {
    if (EVP_DigestUpdate(md_ctx_, part.data(), part.size()) != 1) return crypto_error("SHA-512");
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md_ctx_, out, &length) != 1 || length != kSha512Size) return crypto_error("SHA-512");
  return {};
}

Status CryptoSession::aes_encrypt(const unsigned char* key, const unsigned char* iv, Bytes in, unsigned char* out) {
  SORVO_TRY(aes_set_key(key));
  return aes_segment(iv, in, out);
}

Status CryptoSession::aes_set_key(const unsigned char* key) {
  // Only the cipher and key are given here; aes_segment passes a null cipher and key, keeping
  // both, and supplies the IV.
  if (EVP_EncryptInit_ex2(cipher_ctx_, aes_, key, nullptr, nullptr) != 1) return crypto_error("AES key setup");
  return {};
}

Status CryptoSession::aes_segment(const unsigned char* iv, Bytes in, unsigned char* out) {
  // A new IV keeps the key schedule; padding is ours, so OpenSSL's is off.
  if (EVP_EncryptInit_ex2(cipher_ctx_, nullptr, nullptr, iv, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(cipher_ctx_, 0) != 1) {
    return crypto_error("AES IV setup");
  }
  return aes_run(in, out);
}

Status CryptoSession::aes_run(Bytes in, unsigned char* out) {
  // With 16-byte blocks, 37 input bytes give whole = 32 and rest = 5, and 48 bytes come out.
  const size_t whole = in.size() & ~(kAesBlockSize - 1);
  const size_t rest = in.size() - whole;
  // rest is below 16, so only the whole-block length needs the int check.
  if (!fits_int(whole)) return crypto_error("AES-256-CBC");
  int written = 0;
  size_t total = 0;
  if (whole != 0) {
    if (EVP_EncryptUpdate(cipher_ctx_, out, &written, in.data(), static_cast<int>(whole)) != 1) {
      return crypto_error("AES-256-CBC");
    }
    total += static_cast<size_t>(written);
  }
  if (rest != 0) {
    // The last partial block, zero-padded.
    unsigned char block[kAesBlockSize] = {};
    std::memcpy(block, in.data() + whole, rest);
    const int ok = EVP_EncryptUpdate(cipher_ctx_, out + total, &written, block, static_cast<int>(kAesBlockSize));
    // The stack copy may hold plaintext, so it is cleared whether or not the update succeeded.
    std::memset(block, 0, sizeof block);
    if (ok != 1) return crypto_error("AES-256-CBC");
    total += static_cast<size_t>(written);
  }
  // With padding off and only whole blocks fed in, Final adds no bytes but still ends the
  // operation.
  if (EVP_EncryptFinal_ex(cipher_ctx_, out + total, &written) != 1) return crypto_error("AES-256-CBC");
  total += static_cast<size_t>(written);
  // Holds the output to exactly the padded length, 48 in the 37-byte example.
  if (total != aes_padded_size(in.size())) return crypto_error("AES-256-CBC");
  return {};
}

Status CryptoSession::hmac_begin(Bytes key) {
  // A writable array, since OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
  char digest[] = "SHA512";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // Each begin sets the key and digest again, so the context starts a new MAC.
  if (EVP_MAC_init(mac_ctx_, key.data(), key.size(), params) != 1) return crypto_error("HMAC-SHA-512");
  return {};
}

Status CryptoSession::hmac_update(Bytes data) {
  if (EVP_MAC_update(mac_ctx_, data.data(), data.size()) != 1) return crypto_error("HMAC-SHA-512");
  return {};
}

Status CryptoSession::hmac_final(unsigned char* out) {
  size_t length = 0;
  if (EVP_MAC_final(mac_ctx_, out, &length, kSha512Size) != 1 || length != kSha512Size) {
    return crypto_error("HMAC-SHA-512");
  }
  return {};
}

Status append_base64(ByteBuffer& out, Bytes in) {
  // Four characters for every three input bytes, rounded up: 10 bytes give 16 characters.
  const size_t length = (in.size() + 2) / 3 * 4;
  if (!fits_int(in.size())) return crypto_error("Base64");
  out.ensure(length + 1);  // EVP_EncodeBlock also writes a terminating NUL
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.tail()), in.data(), static_cast<int>(in.size()));
  if (written < 0 || static_cast<size_t>(written) != length) return crypto_error("Base64");
  // Only the text is counted; the NUL sits past the buffer's size.
  out.advance(length);
  return {};
}

}  // namespace sorvo
