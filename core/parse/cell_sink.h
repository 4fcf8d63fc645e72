// Where the worksheet reader puts the cells it reads, row by row.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/parse/parsed_sheet.h"

namespace sorvo::reader {

// Receives one worksheet's cells in document order. The cells of a row
// arrive left to right, columns already placed (blanks fill every gap), and
// the row ends with end_row(), or with discard_row() when the reader drops
// it (a row that no </row> closed). When the part leaves rows out before a
// row, skip_rows() says how many, once per row: before the row's first
// cell, or (when only a later cell tells the row's number) after some of
// them; the row then stands after the skipped rows, all its cells included.
class CellSink {
 public:
  virtual ~CellSink() = default;

  // `count` empty columns.
  virtual void blanks(uint64_t count) = 0;
  // A Number, Boolean or Date, or a Text whose bytes are already in the
  // workbook's text pool (a shared string).
  virtual void value(const CellValue& value) = 0;
  // Text read from the worksheet part itself, valid only during the call;
  // `error` marks an error value such as #N/A.
  virtual void text(std::string_view text, bool error) = 0;
  // `count` empty rows stand before the pending row.
  virtual void skip_rows(uint64_t count) = 0;
  virtual void end_row() = 0;
  // Drops the pending row: its cells and the rows skipped before it.
  virtual void discard_row() = 0;
};

}  // namespace sorvo::reader
