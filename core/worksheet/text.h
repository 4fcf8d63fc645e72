// Text primitives shared by all renderers: XML escaping, column letters,
// cell references and the text form of numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/worksheet/byte_buffer.h"

namespace sorvo {

struct CellRef {
  uint32_t column;  // 0-based
  uint32_t row;     // 0-based
};

// Appends the XML-escaped form of `text` (element text and attribute values).
void escape_xml(ByteBuffer& out, std::string_view text);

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
