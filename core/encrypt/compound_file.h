// The compound file (MS-CFB, 4096-byte sectors) that holds an encrypted
// package: two streams under the root, "EncryptionInfo" and
// "EncryptedPackage", built in memory.
#pragma once

#include <string_view>

#include "core/pipeline/errors.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// Returns the compound-file bytes, or "Encryption" with "cfb: {detail}".
Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package);

}  // namespace sorvo
