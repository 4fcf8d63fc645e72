// Collects a worksheet's cells into a ParsedSheet, for the text outputs.
#pragma once

#include <string_view>

#include "core/parse/cell_sink.h"

namespace sorvo::reader {

// Appends rows to `sheet`, and the rows skipped before them to its gaps;
// texts read from the part are copied into `pool`, shared strings are
// referred to where they already are. Consecutive blanks of a row are kept
// as one run.
class ParsedSheetSink final : public CellSink {
 public:
  ParsedSheetSink(ParsedSheet& sheet, ByteBuffer& pool)
      : cells_(sheet.cells),
        row_ends_(sheet.row_ends),
        gaps_(sheet.gaps),
        pool_(pool),
        row_start_(sheet.cells.size()) {}

  void blanks(uint64_t count) override;
  void value(const CellValue& value) override { cells_.push_back(value); }
  void text(std::string_view text, bool error) override;
  void skip_rows(uint64_t count) override { gaps_.push_back({row_ends_.size(), count}); }
  void end_row() override;
  void discard_row() override;

 private:
  std::vector<CellValue>& cells_;
  std::vector<size_t>& row_ends_;
  std::vector<RowGap>& gaps_;
  ByteBuffer& pool_;
  size_t row_start_;
};

}  // namespace sorvo::reader
