// Latin-1 text (one byte per code point U+0000-U+00FF) to UTF-8.
#pragma once

#include <cstddef>

namespace sorvo {

// Writes the UTF-8 form of the `size` Latin-1 bytes at `in` to `out`, which
// has room for 2 * size bytes; returns the number of bytes written.
size_t latin1_to_utf8(const unsigned char* in, size_t size, char* out);

}  // namespace sorvo
