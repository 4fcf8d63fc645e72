// The two payloads of a password-protected package: the EncryptionInfo
// stream (version header and XML parameters) and the EncryptedPackage
// stream (size prefix and AES-256-CBC segments).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/encrypt/secret.h"

namespace sorvo {

// How many random bytes one encryption takes, and what they are used for.
inline constexpr size_t kRandomSize = 144;
inline constexpr size_t kKeyDataSaltAt = 0;     // 16 bytes
inline constexpr size_t kSecretKeyAt = 16;      // 32 bytes
inline constexpr size_t kPasswordSaltAt = 48;   // 16 bytes
inline constexpr size_t kVerifierInputAt = 64;  // 16 bytes
inline constexpr size_t kHmacKeyAt = 80;        // 64 bytes

inline constexpr size_t kSizePrefix = 8;

// Size of the EncryptedPackage stream of a package of `package_size` bytes:
// the length prefix and the package zero-padded to whole AES blocks.
constexpr size_t encrypted_package_size(size_t package_size) {
  return kSizePrefix + ((package_size + 15) & ~size_t{15});
}

// The size of the EncryptionInfo stream, the same for every encryption.
size_t encryption_info_size();

// `stream` has room for encrypted_package_size(package_size) bytes and holds
// the package at stream + kSizePrefix. Turns it into the EncryptedPackage
// stream in place (length prefix, zero padding, the package encrypted under
// `password`, UTF-8 and at least one byte, with the salts and keys taken
// from `random`) and renders the EncryptionInfo stream into `info`. Fails
// with "Encryption".
Status encrypt_package_stream(unsigned char* stream, size_t package_size, std::string_view password,
                              const SecretBlock<kRandomSize>& random, ByteBuffer& info);

}  // namespace sorvo
