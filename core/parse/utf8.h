// UTF-8 text from untrusted bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/byte_buffer.h"

namespace sorvo::reader {

// `bytes` as valid UTF-8: returned as they are when already valid, otherwise
// decoded into `storage` with each maximal invalid subsequence replaced by
// U+FFFD (the replacement Python's errors="replace" makes).
std::string_view utf8_lossy(std::string_view bytes, std::string& storage);

// Appends the UTF-8 bytes of the Unicode scalar value `cp`.
void append_utf8(ByteBuffer& out, uint32_t cp);

}  // namespace sorvo::reader
