// Decoding UTF-8 one code point at a time, and checking that text is
// well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sorvo {

// The code point that starts at s[i] of an n-byte text, with i moved past
// it; or -1 for an ill-formed sequence, with i moved past its maximal
// subpart (the longest prefix of a well-formed sequence, or one byte), so
// that each such subpart counts once.
inline int32_t next_code_point(const unsigned char* s, size_t n, size_t& i) {
  const unsigned char b = s[i++];
  if (b < 0x80) return b;
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  int32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i >= n) return -1;
    const unsigned char t = s[i];
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return -1;
    c = (c << 6) | (t & 0x3F);
    ++i;
  }
  return c;
}

// Whether `text` is well-formed UTF-8: no surrogates, overlong forms or code
// points above U+10FFFF. ASCII is skipped eight bytes at a time; decoding
// starts at the first word with a high bit.
inline bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (next_code_point(s, n, i) < 0) return false;
  }
  return true;
}

}  // namespace sorvo
