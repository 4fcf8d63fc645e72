#include "core/arrow/utf8_valid.h"

#include <unicode/utf8.h>

namespace sorvo::arrow {

bool valid_utf8_tail(const unsigned char* p, const unsigned char* end) {
  if (end - p > INT32_MAX) return false;
  const auto length = static_cast<int32_t>(end - p);
  int32_t i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, length, c);  // negative for ill-formed sequences, surrogates and overlong forms
    if (c < 0) return false;
  }
  return true;
}

}  // namespace sorvo::arrow
