#include "core/encrypt/agile_encryption.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/base/little_endian.h"
#include "core/encrypt/crypto.h"
#include "core/unicode/utf8.h"
#include "core/xml/namespaces.h"

namespace sorvo {

namespace {

constexpr size_t kSegmentSize = 4096;
constexpr uint32_t kSpinCount = 100000;
constexpr size_t kSaltSize = 16;

// The published block keys that separate the keys and IVs derived from one
// hash.
constexpr unsigned char kVerifierInputBlock[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
constexpr unsigned char kVerifierValueBlock[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
constexpr unsigned char kKeyValueBlock[8] = {0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6};
constexpr unsigned char kHmacKeyBlock[8] = {0x5F, 0xB2, 0xAD, 0x01, 0x0C, 0xB9, 0xE1, 0xF6};
constexpr unsigned char kHmacValueBlock[8] = {0xA0, 0x67, 0x7F, 0x02, 0xB2, 0x2C, 0x84, 0x33};

// The pieces of the random block.
struct RandomParts {
  Bytes key_data_salt, secret_key, password_salt, verifier_input, hmac_key;
};

RandomParts split(const SecretBlock<kRandomSize>& random) {
  const unsigned char* r = random.data();
  return {{r + kKeyDataSaltAt, kSaltSize},
          {r + kSecretKeyAt, kAesKeySize},
          {r + kPasswordSaltAt, kSaltSize},
          {r + kVerifierInputAt, 16},
          {r + kHmacKeyAt, kSha512Size}};
}

// The values that the EncryptionInfo XML carries besides the salts.
struct KeyEncryptorValues {
  unsigned char verifier_input[16];
  unsigned char verifier_value[64];
  unsigned char key_value[32];
};

struct IntegrityValues {
  unsigned char hmac_key[64];
  unsigned char hmac_value[64];
};

// The EncryptedPackage stream, in place: the package length, then every
// 4096-byte segment encrypted under the secret key with an IV made from the
// key data salt and the segment number. The HMAC of the stream is computed
// on the way, while each segment is still in cache.
Status encrypt_segments(CryptoSession& crypto, unsigned char* stream, size_t package_size, const RandomParts& parts,
                        unsigned char (&hmac)[kSha512Size]) {
  store_le64(stream, package_size);
  unsigned char* const body = stream + kSizePrefix;
  std::fill(body + package_size, body + aes_padded_size(package_size), 0);
  SORVO_TRY(crypto.hmac_begin(parts.hmac_key));
  SORVO_TRY(crypto.hmac_update({stream, kSizePrefix}));
  SORVO_TRY(crypto.aes_set_key(parts.secret_key.data()));

  unsigned char salted_index[kSaltSize + 4];
  std::copy(parts.key_data_salt.begin(), parts.key_data_salt.end(), salted_index);
  unsigned char iv[kSha512Size];
  uint32_t index = 0;
  for (size_t offset = 0; offset < package_size; offset += kSegmentSize, ++index) {
    const size_t length = aes_padded_size(std::min(kSegmentSize, package_size - offset));
    unsigned char* segment = body + offset;
    store_le32(salted_index + kSaltSize, index);
    SORVO_TRY(crypto.sha512({salted_index}, iv));
    SORVO_TRY(crypto.aes_segment(iv, {segment, length}, segment));
    SORVO_TRY(crypto.hmac_update({segment, length}));
  }
  return crypto.hmac_final(hmac);
}

// P: the password as UTF-16LE code units (code points above U+FFFF as
// surrogate pairs), without a terminator. `units` must have room for one
// unit per byte of the password (always enough: a pair takes four bytes).
Status password_utf16le(std::string_view password, SecretArray<char16_t>& units, size_t& length) {
  const auto* s = reinterpret_cast<const unsigned char*>(password.data());
  const size_t n = password.size();
  char16_t* out = units.data();
  length = 0;
  for (size_t i = 0; i < n;) {
    const int32_t c = next_code_point(s, n, i);
    if (c < 0) return make_error(ErrorCode::Encryption, "the password is not valid UTF-8");
    if (c < 0x10000) {
      out[length++] = static_cast<char16_t>(c);
    } else {
      out[length++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>((out[i] >> 8) | (out[i] << 8));
  }
  return {};
}

// X: SHA-512 of the password salt and P, then rehashed with each iteration
// number in front. `work` holds LE32(j) ‖ X; X ends in work[4..68].
Status derive_password_key(CryptoSession& crypto, std::string_view password, Bytes password_salt,
                           SecretBlock<4 + kSha512Size>& work) {
  unsigned char* x = work.data() + 4;
  {
    SecretArray<char16_t> units(password.size());
    size_t length = 0;
    SORVO_TRY(password_utf16le(password, units, length));
    const Bytes p{reinterpret_cast<const unsigned char*>(units.data()), length * sizeof(char16_t)};
    SORVO_TRY(crypto.sha512({password_salt, p}, x));
  }
  const Bytes round{work.data(), work.size()};
  for (uint32_t j = 0; j < kSpinCount; ++j) {
    store_le32(work.data(), j);
    SORVO_TRY(crypto.sha512({round}, x));
  }
  return {};
}

// The three values that let a reader check the password and recover the
// secret key, each under K(b) = SHA-512(X ‖ b)[0..32] with the password salt
// as IV. X and every K(b) are wiped on return.
Status encrypt_key_values(CryptoSession& crypto, std::string_view password, const RandomParts& parts,
                          KeyEncryptorValues& out) {
  SecretBlock<4 + kSha512Size> work;
  SORVO_TRY(derive_password_key(crypto, password, parts.password_salt, work));
  const Bytes x{work.data() + 4, kSha512Size};
  SecretBlock<kSha512Size> key;
  const unsigned char* iv = parts.password_salt.data();

  SORVO_TRY(crypto.sha512({x, kVerifierInputBlock}, key.data()));
  SORVO_TRY(crypto.aes_encrypt(key.data(), iv, parts.verifier_input, out.verifier_input));

  SecretBlock<kSha512Size> verifier_hash;
  SORVO_TRY(crypto.sha512({parts.verifier_input}, verifier_hash.data()));
  SORVO_TRY(crypto.sha512({x, kVerifierValueBlock}, key.data()));
  SORVO_TRY(crypto.aes_encrypt(key.data(), iv, {verifier_hash.data(), verifier_hash.size()}, out.verifier_value));

  SORVO_TRY(crypto.sha512({x, kKeyValueBlock}, key.data()));
  return crypto.aes_encrypt(key.data(), iv, parts.secret_key, out.key_value);
}

// The HMAC key and value, encrypted under the secret key with IVs made from
// the key data salt and their block keys.
Status encrypt_integrity(CryptoSession& crypto, const RandomParts& parts, const unsigned char (&hmac)[kSha512Size],
                         IntegrityValues& out) {
  unsigned char iv[kSha512Size];
  SORVO_TRY(crypto.sha512({parts.key_data_salt, kHmacKeyBlock}, iv));
  SORVO_TRY(crypto.aes_encrypt(parts.secret_key.data(), iv, parts.hmac_key, out.hmac_key));
  SORVO_TRY(crypto.sha512({parts.key_data_salt, kHmacValueBlock}, iv));
  return crypto.aes_encrypt(parts.secret_key.data(), iv, hmac, out.hmac_value);
}

#define SORVO_CIPHER_ATTRIBUTES                                                                          \
  "blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" " \
  "hashAlgorithm=\"SHA512\""

// The EncryptionInfo stream: version 4.4, flags 0x40, then the XML text.
Status render_encryption_info(ByteBuffer& out, const RandomParts& parts, const KeyEncryptorValues& keys,
                              const IntegrityValues& integrity) {
  out.reserve(1536);
  out.append(std::string_view("\x04\x00\x04\x00\x40\x00\x00\x00", 8));
  out.lit("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
          "<encryption xmlns=\"" SORVO_NS_ENCRYPTION "\" xmlns:p=\"" SORVO_NS_KEY_PASSWORD "\">"
          "<keyData saltSize=\"16\" " SORVO_CIPHER_ATTRIBUTES " saltValue=\"");
  SORVO_TRY(append_base64(out, parts.key_data_salt));
  out.lit("\"/><dataIntegrity encryptedHmacKey=\"");
  SORVO_TRY(append_base64(out, integrity.hmac_key));
  out.lit("\" encryptedHmacValue=\"");
  SORVO_TRY(append_base64(out, integrity.hmac_value));
  out.lit("\"/><keyEncryptors><keyEncryptor uri=\"" SORVO_NS_KEY_PASSWORD "\">"
          "<p:encryptedKey spinCount=\"100000\" saltSize=\"16\" " SORVO_CIPHER_ATTRIBUTES " saltValue=\"");
  SORVO_TRY(append_base64(out, parts.password_salt));
  out.lit("\" encryptedVerifierHashInput=\"");
  SORVO_TRY(append_base64(out, keys.verifier_input));
  out.lit("\" encryptedVerifierHashValue=\"");
  SORVO_TRY(append_base64(out, keys.verifier_value));
  out.lit("\" encryptedKeyValue=\"");
  SORVO_TRY(append_base64(out, keys.key_value));
  out.lit("\"/></keyEncryptor></keyEncryptors></encryption>");
  return {};
}

#undef SORVO_CIPHER_ATTRIBUTES

}  // namespace

size_t encryption_info_size() {
  // Every value has a fixed length, so any values give the size.
  const SecretBlock<kRandomSize> random;
  const KeyEncryptorValues keys{};
  const IntegrityValues integrity{};
  ByteBuffer info;
  if (render_encryption_info(info, split(random), keys, integrity).failed()) return 0;
  return info.size();
}

Status encrypt_package_stream(unsigned char* stream, size_t package_size, std::string_view password,
                              const SecretBlock<kRandomSize>& random, ByteBuffer& info) {
  const RandomParts parts = split(random);
  CryptoSession crypto;
  SORVO_TRY(crypto.open());

  unsigned char hmac[kSha512Size];
  SORVO_TRY(encrypt_segments(crypto, stream, package_size, parts, hmac));
  KeyEncryptorValues keys;
  SORVO_TRY(encrypt_key_values(crypto, password, parts, keys));
  IntegrityValues integrity;
  SORVO_TRY(encrypt_integrity(crypto, parts, hmac, integrity));
  return render_encryption_info(info, parts, keys, integrity);
}

}  // namespace sorvo
