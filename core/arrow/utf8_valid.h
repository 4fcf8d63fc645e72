// Whether text handed over as UTF-8 is well-formed, so that no malformed
// byte reaches the worksheet XML.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sorvo::arrow {

bool valid_utf8_tail(const unsigned char* p, const unsigned char* end);

inline bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // ASCII eight bytes at a time; the first word with a high bit goes to the
  // full check.
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return valid_utf8_tail(p, end);
  }
  for (; p < end; ++p) {
    if (*p & 0x80) return valid_utf8_tail(p, end);
  }
  return true;
}

}  // namespace sorvo::arrow
