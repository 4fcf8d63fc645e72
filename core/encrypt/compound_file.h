// The compound file (MS-CFB, 4096-byte sectors) that holds an encrypted
// package: two streams under the root, "EncryptionInfo" then
// "EncryptedPackage", built in memory with libgsf.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/pipeline/errors.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// Builds the file while the package is being encrypted: both streams are
// created up front, in their order, the EncryptedPackage stream receives
// its bytes piece by piece, and the EncryptionInfo stream (which needs the
// HMAC of all of them) is written last. The bytes come out as if each stream
// had been written whole in turn. Every failure is "Encryption",
// "cfb: {detail}".
class EncryptedContainer {
 public:
  EncryptedContainer();
  ~EncryptedContainer();
  EncryptedContainer(const EncryptedContainer&) = delete;
  EncryptedContainer& operator=(const EncryptedContainer&) = delete;

  // Creates the file and both streams, with room for an EncryptedPackage
  // stream of `package_size` bytes.
  Status open(size_t package_size);
  // Appends to the EncryptedPackage stream.
  Status write_package(std::string_view bytes);
  // Writes the EncryptionInfo stream, finishes the file and hands it over.
  Result<ByteBuffer> finish(std::string_view info);

 private:
  struct Files;
  ByteBuffer bytes_;
  std::unique_ptr<Files> files_;
  size_t package_written_ = 0;
};

// The same with both payloads at hand.
Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package);

}  // namespace sorvo
