// Rendering of one row and its cells into worksheet text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/model/workbook.h"
#include "core/style/style_registry.h"

namespace sorvo {

inline constexpr uint64_t kMaxSheetRows = 1048576;
inline constexpr uint32_t kMaxSheetColumns = 16384;
// The tallest row spreadsheet applications accept, in points.
inline constexpr double kMaxRowHeight = 409;

// Per sheet: for each column, the number-format parameters of the last
// unstyled numeric or date cell and the cell-format index they produced.
// Saves rebuilding formats cell after cell; never changes the output.
class ColumnFormatMemo {
 public:
  struct Entry {
    bool used = false;
    CellType type = CellType::Blank;
    bool has_format = false;
    uint32_t decimals = 0;  // percent
    NumberFormat number;
    DateFormat date;
    CurrencyFormat currency;
    uint32_t index = 0;
    // The store slot the parameters came from: a hit on the same slot needs
    // no comparison.
    const CellStore* store = nullptr;
    uint64_t store_generation = 0;
    uint32_t store_format = 0;
  };
  Entry& at(size_t column) {
    if (column >= entries_.size()) entries_.resize(column + 1);
    return entries_[column];
  }
  // Forgets entries whose cell format is `first_gone` or later (after the
  // registry rolled those formats back).
  void forget_from(uint32_t first_gone) {
    for (Entry& e : entries_) {
      if (e.used && e.index >= first_gone) e.used = false;
    }
  }

 private:
  std::vector<Entry> entries_;
};

// The shared inputs of every row of one sheet.
struct RowContext {
  const std::vector<Column>& columns;
  std::string_view locale;
  StyleRegistry& registry;
  LintList& lints;
  ColumnFormatMemo& memo;
};

// Appends `<c r="{ref}"`, ` s="{style}"` when style is not 0, and `suffix`.
void write_cell_open(ByteBuffer& out, uint64_t row_number, uint32_t column, uint32_t style, std::string_view suffix);

// Appends the <row> element of the row at 0-based position `j`. Fails with
// "BadColor" from style registration, or "SchemaViolation" when the row or a
// cell lies beyond the sheet's limits or the height is outside 0 to 409
// points (checked before anything is appended), or when a format or font
// cannot be written (see number_format.h, style_registry.h).
Status render_row(ByteBuffer& out, const Row& row, const CellStore& store, uint64_t j, RowContext& ctx);

// The pieces of render_row that renderers of other row sources share.

// "SchemaViolation" when row `row_number` (1-based) or its `cell_count`
// cells lie beyond the sheet's limits.
Status check_row_limits(uint64_t row_number, uint32_t cell_count);

// The cell-format index of a cell in column `column` with number format
// `format`: the column's style, the total-row style when `total`, then
// `cell_style` (when given) laid over each other, registered with the
// format. Fails as StyleRegistry::register_format does.
Result<uint32_t> style_index_for(const NumFmtRef& format, uint32_t column, bool total, const CellStyle* cell_style,
                                 RowContext& ctx);

// The number format of a cell by its kind and format options ("currency"
// builds its code for `locale`).
Result<NumFmtRef> cell_number_format(const Cell& cell, const CellStore& store, std::string_view locale);

// 10^d for a currency of d decimals (2 when it gives none): a currency
// cell's value is its minor units divided by this.
double currency_divisor(const CurrencyFormat& currency);

}  // namespace sorvo
