#include "core/unicode/char_class.h"

#include <utf8proc.h>

namespace sorvo {

bool is_printable(int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    case UTF8PROC_CATEGORY_ZS:
      return c == 0x20;
    default:
      return true;
  }
}

bool is_grapheme_extend(int32_t c) {
  // The grapheme-break class Extend is Grapheme_Extend plus the emoji
  // modifiers (the five skin tones), which are symbols of their own.
  if (c >= 0x1F3FB && c <= 0x1F3FF) return false;
  return utf8proc_get_property(c)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

}  // namespace sorvo
