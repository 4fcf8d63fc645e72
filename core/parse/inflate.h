// Raw DEFLATE (RFC 1951) decoding of one ZIP entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/byte_buffer.h"

namespace sorvo::reader {

enum class InflateOutcome : unsigned char {
  Ok,
  Corrupt,   // the data does not decode
  TooLarge,  // the output would pass its size limit
};

// Decodes `size` bytes of raw DEFLATE data into `out` (emptied first), whose
// room starts at `initial_capacity` bytes and doubles as needed, never
// holding much more than `max_size` bytes: output beyond that ends the
// decoding with TooLarge. Corrupt data: input ending before a needed bit,
// block type 3, a code-length repeat with nothing to repeat, a bit pattern
// matching no code, literal/length symbols 286-287, distance symbols from
// 30, or a distance reaching before the start of the output. Everything else
// decodes, including incomplete or over-subscribed codes, code-length runs
// past the declared counts, a stored block whose NLEN is not the complement
// of LEN, and bytes after the final block (ignored). Allocation failure
// throws std::bad_alloc.
[[nodiscard]] InflateOutcome inflate(const uint8_t* data, size_t size, size_t initial_capacity, ByteBuffer& out,
                                     uint64_t max_size = UINT64_MAX);

}  // namespace sorvo::reader
