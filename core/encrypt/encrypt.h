// Password protection of a finished package.
#pragma once

#include <string_view>

#include "core/pipeline/errors.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// Encrypts `package` with `password` (UTF-8, at least one byte) and returns
// the compound file that holds it. Fails with "Encryption".
Result<ByteBuffer> encrypt_package(std::string_view package, std::string_view password);

}  // namespace sorvo
