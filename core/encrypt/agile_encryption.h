// The two payloads of a password-protected package: the EncryptionInfo
// stream (version header and XML parameters) and the EncryptedPackage
// stream (size prefix and AES-256-CBC segments).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/encrypt/secret.h"
#include "core/pipeline/errors.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// How many random bytes one encryption takes, and what they are used for.
inline constexpr size_t kRandomSize = 144;
inline constexpr size_t kKeyDataSaltAt = 0;     // 16 bytes
inline constexpr size_t kSecretKeyAt = 16;      // 32 bytes
inline constexpr size_t kPasswordSaltAt = 48;   // 16 bytes
inline constexpr size_t kVerifierInputAt = 64;  // 16 bytes
inline constexpr size_t kHmacKeyAt = 80;        // 64 bytes

struct AgilePayloads {
  ByteBuffer info;     // the EncryptionInfo stream
  ByteBuffer package;  // the EncryptedPackage stream
};

// Encrypts `package` under `password` (UTF-8, at least one byte) with the
// salts and keys taken from `random`. Fails with "Encryption".
Result<AgilePayloads> build_agile_payloads(std::string_view package, std::string_view password,
                                           const SecretBlock<kRandomSize>& random);

}  // namespace sorvo
