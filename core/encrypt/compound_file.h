// The compound file (MS-CFB, 4096-byte sectors) that holds an encrypted
// package: two streams under the root, "EncryptionInfo" then
// "EncryptedPackage", built with libgsf in one piece of memory of its exact
// final size. Every failure is "Encryption", "cfb: {detail}".
#pragma once

#include <cstddef>
#include <string_view>

#include "core/pipeline/errors.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// Where the EncryptedPackage stream lies in the file: right after the
// header sector, as the first stream stored in whole sectors.
inline constexpr size_t kPackageStreamOffset = 4096;

// The exact size of the compound file for streams of these sizes, learnt by
// building it once without storing it.
Result<size_t> compound_file_size(size_t info_size, size_t package_size);

// Builds the compound file in `file`, which has exactly
// compound_file_size(info.size(), package_size) bytes and already holds the
// EncryptedPackage stream's `package_size` bytes at kPackageStreamOffset.
// Streams are created in order and the EncryptionInfo stream gets `info`.
Status build_compound_file(char* file, size_t file_size, std::string_view info, size_t package_size);

// Both steps with the two payloads at hand.
Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package);

}  // namespace sorvo
