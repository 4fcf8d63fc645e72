// Builds a sheet's Arrow columns straight from the worksheet reader's cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/column_builder.h"
#include "core/arrow/sheet_table.h"
#include "core/parse/cell_sink.h"

namespace sorvo::arrow {

// The table starts at the first row that holds a value; with `header` that
// row gives the column names and the data rows follow it. Rows after the
// last one holding a value are left out, as are columns after the last one
// that holds a value or a header name. Error values count as values. Rows
// the part leaves out inside the table are rows of nulls, as empty rows are.
//
// The table's bytes (its buffers and column names) are counted as they grow:
// past `size_limit` a call throws SizeLimitExceeded, having taken at most
// one column's growth beyond it.
class TableBuilder final : public reader::CellSink {
 public:
  // `pool` holds the bytes of the shared strings; date serials count days
  // from day 0 of `system`.
  TableBuilder(const ByteBuffer& pool, bool header, reader::DateSystem system, uint64_t size_limit)
      : pool_(pool), system_(system), size_limit_(size_limit), header_pending_(header), header_(header) {}

  void blanks(uint64_t count) override { column_ += count; }
  void value(const reader::CellValue& value) override;
  void text(std::string_view text, bool error) override;
  void skip_rows(uint64_t count) override;
  void end_row() override;
  void discard_row() override;

  SheetTable finish();

 private:
  void note_value();
  ColumnBuilder& column_builder();
  std::string& header_text();
  // Counts a column's change of size from `before` to `after` bytes.
  void resize_counted(uint64_t before, uint64_t after);

  const ByteBuffer& pool_;
  reader::DateSystem system_;
  uint64_t size_limit_;
  uint64_t size_ = 0;              // the table's bytes so far
  bool header_pending_;  // the header row is still to come
  bool header_;
  std::vector<std::string> header_texts_;
  std::vector<ColumnBuilder> columns_;
  uint64_t column_ = 0;            // where the next cell of the row goes
  uint64_t row_ = 0;               // the data row being read, once started
  uint64_t skipped_ = 0;           // rows left out before it, counted in row_
  bool started_ = false;           // a row with a value (or the header) has been read
  bool started_by_row_ = false;    // ... and it is the row being read
  bool row_has_value_ = false;
  uint64_t row_width_ = 0;         // one past the row's last value
  uint64_t rows_ = 0;              // one past the last data row holding a value
  uint64_t width_ = 0;             // one past the last column holding a value
};

}  // namespace sorvo::arrow
