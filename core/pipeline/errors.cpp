#include "core/pipeline/errors.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sorvo {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::EmptyWorkbook: return "EmptyWorkbook";
    case ErrorCode::DuplicateSheetName: return "DuplicateSheetName";
    case ErrorCode::InvalidSheetName: return "InvalidSheetName";
    case ErrorCode::BadCellRef: return "BadCellRef";
    case ErrorCode::BadColor: return "BadColor";
    case ErrorCode::InvalidJson: return "InvalidJson";
    case ErrorCode::SchemaViolation: return "SchemaViolation";
    case ErrorCode::Encryption: return "Encryption";
    case ErrorCode::Io: return "Io";
  }
  // A value outside the listed enumerators falls through the switch and is reported under this
  // name.
  return "SchemaViolation";
}

std::string_view lint_code_name(LintCode code) {
  switch (code) {
    case LintCode::ClampedColumnWidth: return "ClampedColumnWidth";
    case LintCode::ClampedOutlineLevel: return "ClampedOutlineLevel";
    case LintCode::DroppedDuplicateMerge: return "DroppedDuplicateMerge";
    case LintCode::ClampedFreeze: return "ClampedFreeze";
  }
  // As above, an unlisted value falls back to this name.
  return "ClampedColumnWidth";
}

namespace {

// Printable in the sense of a debug rendering: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Controls, format characters,
// surrogates, private use, unassigned code points and every separator other
// than the space are not.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      // The ASCII space is the only separator shown as is; U+00A0, for instance, is a space
      // separator and gets escaped.
      return c == 0x20;
    default:
      return true;
  }
}

void append_code_escape(std::string& out, UChar32 c) {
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
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT advances i past the character, or past the malformed bytes, and sets c negative when
    // they are malformed.
    U8_NEXT(s, i, length, c);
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
    // Grapheme-extending characters are escaped even when printable, so each shows as its own code
    // instead of merging with what precedes it.
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      append_code_escape(out, c);
    } else {
      // The character's own bytes, from start to the advanced i, are copied unchanged.
      out.append(text.data() + start, static_cast<size_t>(i - start));
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace sorvo
