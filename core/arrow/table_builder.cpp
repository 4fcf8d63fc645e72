/*
 * Receives a worksheet's cells row by row from the reader, gathers them into one ColumnBuilder per
 * column, and turns them into a SheetTable in finish. Cells arrive through blanks, value and text,
 * which place each one at column_ and move column_ past it; end_row closes a row, while skip_rows
 * and discard_row move or undo the current one. Data rows are numbered from 0 at the first row
 * holding a value after any header. rows_ and width_ keep the extent of the valued area, and
 * finish sizes every column to it. Every change of buffer size goes through resize_counted, which
 * enforces the byte limit.
 */
#include "core/arrow/table_builder.h"

#include <algorithm>
#include <utility>

#include "core/arrow/column_names.h"
#include "core/parse/dates.h"
#include "core/parse/number_text.h"

namespace sorvo::arrow {

using reader::CellKind;

// row_width_ becomes one past this cell's column, read before column_builder or header_text
// advances column_. The first value of the whole table also marks this row as the one that started
// it.
void TableBuilder::note_value() {
  if (!started_) started_ = started_by_row_ = true;
  row_has_value_ = true;
  row_width_ = column_ + 1;
}

// Columns are made on demand. A cell at column 5 of a table with 2 columns so far adds columns 2
// through 5, the earlier ones standing for blanks; column_ then moves past the cell.
ColumnBuilder& TableBuilder::column_builder() {
  while (column_ >= columns_.size()) columns_.emplace_back(system_);
  return columns_[column_++];
}

std::string& TableBuilder::header_text() {
  if (column_ >= header_texts_.size()) header_texts_.resize(column_ + 1);
  return header_texts_[column_++];
}

// `before` is the part of size_ this buffer already held, so the total tracks the bytes held now.
// The throw comes after the growth is counted.
void TableBuilder::resize_counted(uint64_t before, uint64_t after) {
  size_ = size_ - before + after;
  if (size_ > size_limit_) throw SizeLimitExceeded();
}

void TableBuilder::value(const reader::CellValue& value) {
  note_value();
  if (header_pending_) {
    // A header cell names its column by its cell text.
    ByteBuffer text;
    switch (value.kind()) {
      case CellKind::Text: text.append(value.text(pool_)); break;
      case CellKind::Number: reader::append_plain_number(text, value.number()); break;
      case CellKind::Boolean: text.append(value.boolean() ? std::string_view("TRUE") : std::string_view("FALSE")); break;
      case CellKind::Date: reader::append_date_text(text, value.number(), system_); break;
      case CellKind::Blank: break;
    }
    resize_counted(0, text.size());
    // An empty ByteBuffer can report a null data pointer, so an empty literal is passed in its
    // place.
    header_text().assign(text.data() == nullptr ? "" : text.data(), text.size());
    return;
  }
  ColumnBuilder& column = column_builder();
  const uint64_t before = column.size();
  switch (value.kind()) {
    case CellKind::Number: column.number(row_, value.number()); break;
    case CellKind::Date: column.date(row_, value.number()); break;
    case CellKind::Boolean: column.boolean(row_, value.boolean()); break;
    case CellKind::Text: column.text(row_, value.text(pool_)); break;
    case CellKind::Blank: break;
  }
  resize_counted(before, column.size());
}

void TableBuilder::text(std::string_view text, bool error) {
  note_value();
  if (header_pending_) {
    resize_counted(0, text.size());
    header_text().assign(text);
    return;
  }
  ColumnBuilder& column = column_builder();
  const uint64_t before = column.size();
  if (error) {
    column.error(row_, text);
  } else {
    column.text(row_, text);
  }
  resize_counted(before, column.size());
}

// Rows left out before the header, or before the table's first row, are not
// the table's. When the row's number came after some of its cells, those
// cells move down with it.
void TableBuilder::skip_rows(uint64_t count) {
  // Skips before the header, before the table starts, or on the row that started it leave row_
  // alone, since those rows are outside the table. skipped_ lets discard_row take the skip back.
  if (header_pending_ || !started_ || started_by_row_) return;
  const uint64_t from = row_;
  row_ += count;
  skipped_ = count;
  if (!row_has_value_) return;
  for (ColumnBuilder& column : columns_) {
    // A column no longer than `from` has no cell in this row, so nothing of it moves.
    if (column.length() <= from) continue;
    const uint64_t before = column.size();
    column.move_last_row(from, row_);
    resize_counted(before, column.size());
  }
}

void TableBuilder::end_row() {
  if (header_pending_) {
    if (row_has_value_) {
      header_pending_ = false;
      width_ = row_width_;
    } else {
      header_texts_.clear();
    }
  } else if (started_) {
    if (row_has_value_) {
      // Trailing rows without values advance row_ but not rows_, so finish leaves them out.
      rows_ = row_ + 1;
      width_ = std::max(width_, row_width_);
    }
    ++row_;
  }
  column_ = 0;
  skipped_ = 0;
  row_has_value_ = started_by_row_ = false;
  row_width_ = 0;
}

// The sizes counted stay: the buffers keep their room.
void TableBuilder::discard_row() {
  // Takes back this row's skip too, then drops any cells the row added by cutting every column
  // back to where the row began.
  row_ -= skipped_;
  skipped_ = 0;
  if (header_pending_) {
    header_texts_.clear();
  } else if (started_) {
    for (ColumnBuilder& column : columns_) column.truncate(row_);
  }
  if (started_by_row_) started_ = false;
  column_ = 0;
  row_has_value_ = started_by_row_ = false;
  row_width_ = 0;
}

SheetTable TableBuilder::finish() {
  const size_t width = static_cast<size_t>(width_);
  std::vector<std::string> names;
  if (header_) {
    // width_ is never below the header row's width, so this only pads. Columns that data rows
    // reach beyond the header get an empty text.
    header_texts_.resize(width);
    names = header_names(std::move(header_texts_));
  } else {
    names = letter_names(width);
  }
  while (columns_.size() < width) columns_.emplace_back(system_);
  // The names as they came out (letters, suffixes), and the columns at
  // their full length before any of them grows to it.
  for (const std::string& name : names) resize_counted(0, name.size());
  for (size_t i = 0; i < width; ++i) resize_counted(columns_[i].size(), columns_[i].finished_size(rows_));
  SheetTable table;
  table.rows = static_cast<int64_t>(rows_);
  table.columns.reserve(width);
  for (size_t i = 0; i < width; ++i) table.columns.push_back(columns_[i].finish(std::move(names[i]), rows_));
  columns_.clear();
  return table;
}

}  // namespace sorvo::arrow
