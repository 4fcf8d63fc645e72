// Text primitives shared by all renderers: XML escaping, column letters,
// cell references and the text form of numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/byte_buffer.h"

namespace sorvo {

struct CellRef {
  uint32_t column;  // 0-based
  uint32_t row;     // 0-based
};

// Appends the XML-escaped form of `text` (element text and attribute values).
// Characters XML cannot hold are dropped: control characters other than tab,
// line feed and carriage return, and the noncharacters U+FFFE and U+FFFF.
void escape_xml(ByteBuffer& out, std::string_view text);

// The same for SpreadsheetML string values (cell text, sheet names, format
// codes, font names), which applications read with `_xHHHH_` standing for
// the character HHHH: an underscore that would start such a sequence is
// itself written as `_x005F_`, so the text reads back as given.
void escape_xstring(ByteBuffer& out, std::string_view text);

// The byte length of the character at `p` when the escapes drop it, else 0.
size_t xml_dropped_length(const char* p, const char* end);

// Letters of a 0-based column index: 0 -> "A", 16383 -> "XFD".
std::string column_letters(uint32_t index);
// Writes the letters into `out` (room for 7) and returns their count.
size_t write_column_letters(char* out, uint32_t index);
void append_column_letters(ByteBuffer& out, uint32_t index);

// "A1" -> {0, 0}; nothing for anything that is not 1-3 upper-case letters
// followed by a row number of at least 1.
std::optional<CellRef> parse_cell_ref(std::string_view text);

// Number text: integers below 9e15 through the integer path, other finite
// values as the shortest round-trip decimal without exponent, non-finite as 0.
void write_number(ByteBuffer& out, double value);
std::string number_text(double value);

// Decimal text of an unsigned integer; returns the digit count (at most 20).
size_t write_uint(char* out, uint64_t value);
void append_uint(ByteBuffer& out, uint64_t value);

}  // namespace sorvo
