/*
 * Maps simdjson error codes to messages and turns a byte offset into a line and column.
 * `fault_offset` scans the text for the first control character in a string or the first invalid
 * UTF-8 sequence, which lets the caller place a fault the structural pass reported without a
 * position.
 */
#include "core/model/json_syntax.h"

#include <cstdint>

namespace sorvo {

std::string_view syntax_description(simdjson::error_code e) {
  switch (e) {
    case simdjson::STRING_ERROR: return "invalid string";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "invalid literal";
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::NUMBER_OUT_OF_RANGE: return "number out of range";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::EMPTY: return "EOF while parsing a value";
    case simdjson::UNESCAPED_CHARS: return "control character (\\u0000-\\u001F) found while parsing a string";
    case simdjson::UNCLOSED_STRING: return "EOF while parsing a string";
    case simdjson::DEPTH_ERROR: return "recursion limit exceeded";
    case simdjson::TRAILING_CONTENT: return "trailing characters";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "EOF while parsing a list or object";
    case simdjson::CAPACITY: return "input too large";
    case simdjson::MEMALLOC: return "out of memory";
    default: return "invalid JSON syntax";
  }
}

void append_position(std::string& message, const char* text, size_t offset) {
  size_t line = 1, column = 1;
  for (const char* p = text; p < text + offset; ++p) {
    if (*p == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++column;
    }
  }
  // Lines and columns are 1-based.
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
}

size_t fault_offset(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool in_string = false;
  size_t string_start = 0;
  size_t i = 0;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (in_string) {
        // A raw control character inside a string is the fault.
        if (c < 0x20) return i;
        if (c == '\\') {
          // An escape skips the next byte, so an escaped quote does not close the string.
          i += 2;
          continue;
        }
        if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
        string_start = i;
      }
      ++i;
      continue;
    }
    // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A stray
    // continuation byte or 0xF8 and above gives 0.
    const size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is a fault.
    if (n == 0 || i + n > length) return i;
    for (size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    const uint32_t cp = n == 2 ? ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
                        : n == 3 ? ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)
                                 : ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                       (s[i + 3] & 0x3Fu);
    // Overlong forms are refused; for example, C0 80 encodes 0 in two bytes.
    const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    // Surrogates and code points above U+10FFFF are not valid UTF-8.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n;
  }
  // An unclosed string reports its opening quote. Otherwise `length` means no fault was found.
  return in_string ? string_start : length;
}

}  // namespace sorvo
