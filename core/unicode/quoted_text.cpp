#include "core/unicode/quoted_text.h"

#include <cstdint>

#include "core/unicode/char_class.h"
#include "core/unicode/utf8.h"

namespace sorvo {

namespace {

void append_code_escape(std::string& out, int32_t c) {
  static const char digits[] = "0123456789abcdef";
  char tmp[8];
  int n = 0;
  auto v = static_cast<uint32_t>(c);
  do {
    tmp[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out += tmp[--n];
  out += '}';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  size_t i = 0;
  while (i < length) {
    const size_t start = i;
    const int32_t c = next_code_point(s, length, i);
    if (c < 0) {  // malformed UTF-8: show the replacement character's escape
      append_code_escape(out, 0xFFFD);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // A printable character is copied as its original bytes rather than re-encoded.
    if (!is_printable(c) || is_grapheme_extend(c)) {
      append_code_escape(out, c);
    } else {
      out.append(text.data() + start, i - start);
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  // Two extra bytes for the surrounding quotes; escapes may still make the result grow further.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace sorvo
