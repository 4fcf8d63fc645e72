// What the reader produces: named sheets holding rows of typed cell values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/byte_buffer.h"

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

// `count` empty rows, which the part leaves out, before its row `before`.
struct RowGap {
  size_t before;  // index in ParsedSheet::row_ends
  uint64_t count;
};

struct ParsedSheet {
  std::string name;
  // The cells of the rows the part holds, row after row; row i ends at
  // row_ends[i].
  std::vector<CellValue> cells;
  std::vector<size_t> row_ends;
  // The rows left out between them, in row order. Kept as counts, so that a
  // far row number costs memory only when the rows are written out.
  std::vector<RowGap> gaps;
  // When an earlier sheet read the same worksheet part: that sheet's index.
  // Its rows are this sheet's rows, and this sheet holds none of its own.
  std::optional<size_t> same_part_as;

  bool empty() const { return row_ends.empty(); }
  size_t row_begin(size_t i) const { return i == 0 ? 0 : row_ends[i - 1]; }

  // Calls visit(begin, end) with the range of `cells` of every row in order,
  // left-out rows included as empty ranges.
  template <class Visit>
  void for_each_row(Visit&& visit) const {
    size_t gap = 0;
    for (size_t i = 0; i < row_ends.size(); ++i) {
      const size_t begin = row_begin(i);
      if (gap < gaps.size() && gaps[gap].before == i) {
        for (uint64_t k = 0; k < gaps[gap].count; ++k) visit(begin, begin);
        ++gap;
      }
      visit(begin, row_ends[i]);
    }
  }
};

// The day that date serial 0 stands for: 1899-12-30 (the 1900 date system)
// or 1904-01-01 (the 1904 date system of workbooks made on older Macs).
enum class DateSystem : uint8_t { Days1900, Days1904 };

struct ParsedWorkbook {
  std::vector<ParsedSheet> sheets;
  DateSystem date_system = DateSystem::Days1900;
  ByteBuffer text_pool;  // the bytes of every Text value

  // The sheet holding the rows that `sheet` shows: itself, or the earlier
  // sheet that read the same part.
  const ParsedSheet& rows_of(const ParsedSheet& sheet) const {
    return sheet.same_part_as ? sheets[*sheet.same_part_as] : sheet;
  }
};

}  // namespace sorvo::reader
