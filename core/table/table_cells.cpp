/*
 * Builds the messages that name a typed table's faulty row or cell as rows[r] or rows[r][c]. It
 * also turns a date column's text into a cell, keeping the column's memo of the last text that
 * read as a date.
 */
#include "core/table/table_cells.h"

namespace sorvo {

std::string table_place(size_t row) { return "rows[" + std::to_string(row) + "]"; }

std::string table_place(size_t row, size_t column) {
  return table_place(row) + "[" + std::to_string(column) + "]";
}

// Example: row 3 with 1 value for 2 columns gives "rows[3] has 1 value for 2 columns", with
// singular and plural chosen separately.
SorvoXlsxError row_length_fault(size_t row, size_t values, size_t columns) {
  return make_error(ErrorCode::SchemaViolation, table_place(row) + " has " + std::to_string(values) +
                                                    (values == 1 ? " value" : " values") + " for " +
                                                    std::to_string(columns) + (columns == 1 ? " column" : " columns"));
}

SorvoXlsxError cell_fault(size_t row, size_t column, std::string_view what) {
  return make_error(ErrorCode::SchemaViolation, table_place(row, column) + ": " + std::string(what));
}

// NaN is tested first because it compares false with 0; among the rest, a positive value is +inf.
SorvoXlsxError not_finite_fault(size_t row, size_t column, double value) {
  return cell_fault(row, column, std::isnan(value) ? "nan is not a finite number"
                                 : value > 0       ? "inf is not a finite number"
                                                   : "-inf is not a finite number");
}

void settle_date_text(TableColumn& column, std::string_view text, CellStore& store, Cell& cell) {
  store.set_text(cell, text);
  cell.flags |= Cell::kDateText;
  store.settle_date_text(cell);
  DateTextMemo& dates = column.dates;
  // After settle_date_text the cell's type shows whether the text read as a date. A text that did
  // not read as one clears the memo, so set_date_text will not reuse an older serial for it.
  dates.held = cell.type == CellType::Date;
  if (dates.held) {
    dates.text.assign(text);
    dates.serial = cell.number;
  }
}

}  // namespace sorvo
