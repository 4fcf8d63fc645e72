// One writer per kind of cell: each appends a whole <c> element whose style
// index is already settled. Every row renderer (row records, typed tables,
// Arrow batches) writes its cells through these.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "core/xml/text.h"

namespace sorvo {

// The decimal text of a row's number, made once for the references of all
// its cells.
struct RowNumber {
  explicit RowNumber(uint64_t number) : value(number), length(write_uint(digits, number)) {}
  uint64_t value;
  char digits[20] = {};
  size_t length;
};

// Appends `<row r="{number}"`; the caller adds any attributes and the `>`.
inline void open_row(ByteBuffer& out, const RowNumber& row) {
  out.ensure(96);
  out.lit_unchecked("<row r=\"");
  std::memcpy(out.tail(), row.digits, row.length);
  out.advance(row.length);
  out.push('"');
}

// Where a cell goes: its column and style index, made into text as the
// cell opens.
struct CellAt {
  uint32_t column;
  uint32_t style;

  // Appends `<c r="{letters}{row}"` and, for a style other than 0, ` s="{style}"`.
  void open(ByteBuffer& out, const RowNumber& row) const {
    out.ensure(64);
    out.lit_unchecked("<c r=\"");
    out.advance(write_column_letters(out.tail(), column));
    std::memcpy(out.tail(), row.digits, row.length);
    out.advance(row.length);
    out.push('"');
    if (style != 0) {
      out.lit_unchecked(" s=\"");
      out.advance(write_uint(out.tail(), style));
      out.push('"');
    }
  }
};

// The same for every cell of one column, its text made once: renderers that
// write a column at a time (Arrow batches) open each cell with two copies.
class ColumnCellAt {
 public:
  ColumnCellAt() : ColumnCellAt(0, 0) {}
  ColumnCellAt(uint32_t column, uint32_t style) : style_(style) {
    std::memcpy(before_, "<c r=\"", 6);
    before_length_ = static_cast<uint8_t>(6 + write_column_letters(before_ + 6, column));
    after_[0] = '"';
    after_length_ = 1;
    if (style != 0) {
      std::memcpy(after_ + 1, " s=\"", 4);
      const size_t digits = write_uint(after_ + 5, style);
      after_[5 + digits] = '"';
      after_length_ = static_cast<uint8_t>(6 + digits);
    }
  }
  uint32_t style() const { return style_; }

  void open(ByteBuffer& out, const RowNumber& row) const {
    // Whole fixed-size copies, then the tail moves by the lengths used.
    out.ensure(sizeof before_ + sizeof row.digits + sizeof after_);
    std::memcpy(out.tail(), before_, sizeof before_);
    out.advance(before_length_);
    std::memcpy(out.tail(), row.digits, sizeof row.digits);
    out.advance(row.length);
    std::memcpy(out.tail(), after_, sizeof after_);
    out.advance(after_length_);
  }

 private:
  char before_[16];  // `<c r="` and the column letters (at most 3)
  char after_[24];   // `"` and ` s="{style}"`
  uint8_t before_length_;
  uint8_t after_length_;
  uint32_t style_;
};

// Appends `<c r="{letters}{row}"` and, for a style other than 0, ` s="{style}"`.
inline void open_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, uint32_t style) {
  CellAt{column, style}.open(out, row);
}

template <class At>
inline void write_string_cell(ByteBuffer& out, const RowNumber& row, const At& at, std::string_view text) {
  at.open(out, row);
  out.lit(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
  escape_xstring(out, text);
  out.lit("</t></is></c>");
}

template <class At>
inline void write_number_cell(ByteBuffer& out, const RowNumber& row, const At& at, double value) {
  at.open(out, row);
  out.lit("><v>");
  write_number(out, value);
  out.lit("</v></c>");
}

template <class At>
inline void write_boolean_cell(ByteBuffer& out, const RowNumber& row, const At& at, bool value) {
  at.open(out, row);
  out.append(value ? std::string_view(" t=\"b\"><v>1</v></c>") : std::string_view(" t=\"b\"><v>0</v></c>"));
}

template <class At>
inline void write_blank_cell(ByteBuffer& out, const RowNumber& row, const At& at) {
  at.open(out, row);
  out.lit("/>");
}

}  // namespace sorvo
