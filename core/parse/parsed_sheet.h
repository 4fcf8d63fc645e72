// What the reader produces: named sheets holding rows of typed cell values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/worksheet/byte_buffer.h"

namespace sorvo::reader {

enum class CellKind : uint8_t { Blank, Text, Number, Boolean, Date };

// One cell, or a run of consecutive blank cells. 16 bytes: the kind in the
// low 3 bits of `head` and, above them, the run length of a Blank or the
// byte length of a Text; the payload is a Number's value, a Date's serial
// (rendered as date text on output), a Boolean's 0 or 1, or the offset of a
// Text in the workbook's text pool.
class CellValue {
 public:
  static CellValue blank(uint64_t count) { return CellValue(CellKind::Blank, count, uint64_t{0}); }
  static CellValue text(uint64_t offset, uint64_t length) { return CellValue(CellKind::Text, length, offset); }
  static CellValue number(double value) { return CellValue(CellKind::Number, 0, value); }
  static CellValue date(double serial) { return CellValue(CellKind::Date, 0, serial); }
  static CellValue boolean(bool value) { return CellValue(CellKind::Boolean, 0, uint64_t{value ? 1u : 0u}); }

  CellKind kind() const { return static_cast<CellKind>(head_ & 7u); }
  uint64_t blank_count() const { return head_ >> 3; }
  void add_blanks(uint64_t count) { head_ += count << 3; }
  // Number of columns the value covers: a Blank run's length, else 1.
  uint64_t width() const { return kind() == CellKind::Blank ? blank_count() : 1; }
  double number() const { return payload_.number; }
  bool boolean() const { return payload_.bits != 0; }
  std::string_view text(const ByteBuffer& pool) const {
    return std::string_view(pool.data() + payload_.bits, static_cast<size_t>(head_ >> 3));
  }

 private:
  CellValue(CellKind kind, uint64_t size, uint64_t bits) : head_(size << 3 | static_cast<uint64_t>(kind)) {
    payload_.bits = bits;
  }
  CellValue(CellKind kind, uint64_t size, double value) : head_(size << 3 | static_cast<uint64_t>(kind)) {
    payload_.number = value;
  }
  uint64_t head_;
  union {
    double number;
    uint64_t bits;
  } payload_;
};

struct ParsedSheet {
  std::string name;
  // The cells of all rows, row after row; row i ends at row_ends[i].
  std::vector<CellValue> cells;
  std::vector<size_t> row_ends;
  // When an earlier sheet read the same worksheet part: that sheet's index.
  // Its rows are this sheet's rows, and this sheet holds none of its own.
  std::optional<size_t> same_part_as;

  size_t row_count() const { return row_ends.size(); }
  size_t row_begin(size_t i) const { return i == 0 ? 0 : row_ends[i - 1]; }
};

struct ParsedWorkbook {
  std::vector<ParsedSheet> sheets;
  ByteBuffer text_pool;  // the bytes of every Text value

  // The sheet holding the rows that `sheet` shows: itself, or the earlier
  // sheet that read the same part.
  const ParsedSheet& rows_of(const ParsedSheet& sheet) const {
    return sheet.same_part_as ? sheets[*sheet.same_part_as] : sheet;
  }
};

}  // namespace sorvo::reader
