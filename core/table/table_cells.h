// The cells of a typed table's rows: one value per column, each made into a
// cell of its column's type, and the faults of rows and cells named as the
// caller indexes them (rows[r][c]).
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/workbook.h"
#include "core/table/column_type.h"

namespace sorvo {

// "rows[r]", or "rows[r][c]" with a column.
std::string table_place(size_t row);
std::string table_place(size_t row, size_t column);

// "rows[r] has N values for M columns".
SorvoXlsxError row_length_fault(size_t row, size_t values, size_t columns);
// "rows[r][c]: {what}".
SorvoXlsxError cell_fault(size_t row, size_t column, std::string_view what);
// "rows[r][c]: nan is not a finite number" (inf, -inf).
SorvoXlsxError not_finite_fault(size_t row, size_t column, double value);

// Sets the number of a number, percent or date cell; false when it is not
// finite, which no cell holds (see not_finite_fault).
inline bool set_number(Cell& cell, double value) {
  cell.number = value;
  return std::isfinite(value);
}

// Makes a date cell of `column` out of `text`: its serial when the text reads
// as a date, otherwise the string cell it is written as (the text kept in
// `store`). `cell` starts as the column's cell.
void settle_date_text(TableColumn& column, std::string_view text, CellStore& store, Cell& cell);

inline void set_date_text(TableColumn& column, std::string_view text, CellStore& store, Cell& cell) {
  if (column.dates.held && text == column.dates.text) {
    cell.number = column.dates.serial;  // the same date as the row before
    return;
  }
  settle_date_text(column, text, store, cell);
}

}  // namespace sorvo
