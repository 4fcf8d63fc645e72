/*
 * Fills a ParsedSheet through the CellSink calls. row_start_ marks where the current row's cells
 * begin in cells_, so blank runs merge only within one row and discard_row drops only the
 * unfinished row.
 */
#include "core/parse/parsed_sheet_sink.h"

namespace sorvo::reader {

void ParsedSheetSink::blanks(uint64_t count) {
  // The row_start_ check keeps a blank run from merging into the previous row's trailing blank
  // run.
  if (cells_.size() > row_start_ && cells_.back().kind() == CellKind::Blank) {
    cells_.back().add_blanks(count);
  } else {
    cells_.push_back(CellValue::blank(count));
  }
}

// Error values read as their text, like any other text.
void ParsedSheetSink::text(std::string_view text, bool) {
  const uint64_t offset = pool_.size();
  pool_.append(text);
  cells_.push_back(CellValue::text(offset, text.size()));
}

void ParsedSheetSink::end_row() {
  row_ends_.push_back(cells_.size());
  row_start_ = cells_.size();
}

void ParsedSheetSink::discard_row() {
  cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(row_start_), cells_.end());
  // A gap recorded just before this discarded row is removed along with it.
  if (!gaps_.empty() && gaps_.back().before == row_ends_.size()) gaps_.pop_back();
}

}  // namespace sorvo::reader
