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

inline constexpr size_t kSizePrefix = 8;

// Size of the EncryptedPackage stream of a package of `package_size` bytes:
// the length prefix and the package zero-padded to whole AES blocks.
constexpr size_t encrypted_package_size(size_t package_size) {
  return kSizePrefix + ((package_size + 15) & ~size_t{15});
}

// Receives the EncryptedPackage stream piece by piece, in order.
class PackageStreamSink {
 public:
  virtual Status write(std::string_view bytes) = 0;

 protected:
  ~PackageStreamSink() = default;
};

// Encrypts `package` under `password` (UTF-8, at least one byte) with the
// salts and keys taken from `random`: writes the EncryptedPackage stream to
// `sink` and renders the EncryptionInfo stream into `info`. Fails with
// "Encryption".
Status write_agile_payloads(std::string_view package, std::string_view password,
                            const SecretBlock<kRandomSize>& random, PackageStreamSink& sink, ByteBuffer& info);

}  // namespace sorvo
