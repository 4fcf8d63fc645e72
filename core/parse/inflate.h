// Raw DEFLATE (RFC 1951) decoding of one ZIP entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/worksheet/byte_buffer.h"

namespace sorvo::reader {

// Decodes `size` bytes of raw DEFLATE data into `out` (emptied first), whose
// room starts at `initial_capacity` bytes and doubles as needed. Returns false
// for data that does not decode: input ending before a needed bit, block type
// 3, a code-length repeat with nothing to repeat, a bit pattern matching no
// code, literal/length symbols 286-287, distance symbols from 30, or a
// distance reaching before the start of the output. Everything else decodes,
// including incomplete or over-subscribed codes, code-length runs past the
// declared counts, a stored block whose NLEN is not the complement of LEN,
// and bytes after the final block (ignored).
[[nodiscard]] bool inflate(const uint8_t* data, size_t size, size_t initial_capacity, ByteBuffer& out);

}  // namespace sorvo::reader
