/*
 * Widens Latin-1 bytes to UTF-8 in one forward pass: an ASCII byte is copied as is, whole 8-byte
 * words at a time when no byte has its top bit set, and any other byte becomes two.
 */
#include "core/model/latin1_text.h"

#include <cstdint>
#include <cstring>

namespace sorvo {

size_t latin1_to_utf8(const unsigned char* in, size_t size, char* out) {
  char* p = out;
  size_t i = 0;
  while (i < size) {
    // Runs of ASCII go eight bytes at a time.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        std::memcpy(p, &word, 8);
        p += 8;
        i += 8;
        continue;
      }
    }
    // e.g. 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    const unsigned char c = in[i++];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(p - out);
}

}  // namespace sorvo
