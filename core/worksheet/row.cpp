/*
 * Turns one Row of a CellStore into a <row> element. The row number and height are checked before
 * anything is appended. Then the row tag is written with its optional attributes, and each cell
 * goes through three steps: its value is settled as text, number, boolean or blank; its style
 * index is settled from that; and it is written through the cell writers. Style indexes come from
 * the RowContext's registry. When a cell has no cell, column or total-row style, a per-column memo
 * reuses the last index whose format parameters match. The exported helpers let other row sources
 * share these same checks and style rules.
 */
#include "core/worksheet/row.h"

#include <cmath>

#include "core/model/date_value.h"
#include "core/worksheet/cell_writer.h"
#include "core/xml/text.h"

namespace sorvo {

namespace {

// Built once on first use: a bold font and a thin top border, laid between the column style and
// the cell style of every total-row cell.
const CellStyle& total_row_style() {
  static const CellStyle style = [] {
    CellStyle s;
    s.font.emplace();
    s.font->bold = true;
    s.border.emplace();
    s.border->top.emplace();
    s.border->top->style = BorderStyle::Thin;
    return s;
  }();
  return style;
}

// 10^d as the floating-point power gives it, for every d a currency may
// have (larger counts fail when the format is built); computed once.
struct PowersOfTen {
  // Holds kMaxDecimals + 1 entries, so every d from 0 to kMaxDecimals can index it directly.
  double value[kMaxDecimals + 1];
  PowersOfTen() {
    for (uint32_t d = 0; d <= kMaxDecimals; ++d) value[d] = std::pow(10.0, static_cast<double>(d));
  }
};

// Whether memo entry `e` was made from the same format parameters as `cell`.
bool memo_matches(const ColumnFormatMemo::Entry& e, const Cell& cell, const CellStore& store) {
  // The cheap checks on use, kind and format flag come first. A percent cell without a format
  // always means 2 decimals. A non-currency cell without a format always gets the same format for
  // its kind, so kind alone decides both cases.
  if (!e.used || e.type != cell.type || e.has_format != cell.has_format()) return false;
  if (cell.type == CellType::Percent) return !cell.has_format() || e.decimals == cell.format;
  if (cell.type != CellType::Currency && !cell.has_format()) return true;
  // Same store, same generation and same format slot means the same parameters, so the value
  // comparison below is skipped.
  if (e.store == &store && e.store_generation == store.generation() && e.store_format == cell.format) return true;
  switch (cell.type) {
    case CellType::Number: return e.number == store.number_format_of(cell);
    case CellType::Date: return e.date == store.date_format_of(cell);
    case CellType::Currency: return e.currency == store.currency_of(cell);
    default: return false;
  }
}

// Records the slot for the fast path and a copy of the parameters for the comparison path;
// unformatted numbers and dates copy nothing because they match on kind alone.
void memo_store(ColumnFormatMemo::Entry& e, const Cell& cell, const CellStore& store, uint32_t index) {
  e.used = true;
  e.type = cell.type;
  e.has_format = cell.has_format();
  e.index = index;
  e.store = &store;
  e.store_generation = store.generation();
  e.store_format = cell.format;
  switch (cell.type) {
    case CellType::Percent: e.decimals = cell.format; break;
    case CellType::Number:
      if (cell.has_format()) e.number = store.number_format_of(cell);
      break;
    case CellType::Date:
      if (cell.has_format()) e.date = store.date_format_of(cell);
      break;
    case CellType::Currency: e.currency = store.currency_of(cell); break;
    default: break;
  }
}

// The row check is made first; otherwise the cell count was over, and the message names the first
// column past the limit (column_letters is 0-based).
Status limit_fault(uint64_t row_number) {
  std::string message;
  if (row_number > kMaxSheetRows) {
    message = "row " + std::to_string(row_number) + " exceeds the sheet limit of " + std::to_string(kMaxSheetRows) +
              " rows";
  } else {
    message = "cell " + column_letters(kMaxSheetColumns) + std::to_string(row_number) +
              " exceeds the sheet limit of " + std::to_string(kMaxSheetColumns) + " columns (A to XFD)";
  }
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

// Appends the row's optional attributes (height, outline level) and the `>`.
void close_row_open_tag(ByteBuffer& out, const Row& row, LintList& lints) {
  // An explicit height always carries customHeight so that it is honoured.
  if (row.height) {
    out.lit(" ht=\"");
    write_number(out, *row.height);
    out.lit("\" customHeight=\"1\"");
  }
  if (row.outline_level) {
    uint32_t level = *row.outline_level;
    // Levels above 7 are clamped with a lint; a level of 0 writes no attribute.
    if (level > 7) {
      lints.push_back({LintCode::ClampedOutlineLevel, "outline level " + std::to_string(level) + " clamped to 7"});
      level = 7;
    }
    if (level != 0) {
      out.lit(" outlineLevel=\"");
      append_uint(out, level);
      out.push('"');
    }
  }
  out.push('>');
}

// What a cell is written as once its value is known: a date text that does
// not convert is written as text.
enum class Written : uint8_t { Text, Number, Boolean, Blank };

struct SettledValue {
  Written as;
  double number;  // for Number
};

// Currency becomes minor units over the divisor, so 12345 with 2 decimals gives 123.45. A date
// given as text becomes its serial, or stays text when it does not convert. Percent and the other
// kinds use cell.number.
SettledValue settle_value(const Cell& cell, const CellStore& store) {
  switch (cell.type) {
    case CellType::String: return {Written::Text, 0};
    case CellType::Boolean: return {Written::Boolean, 0};
    case CellType::Blank: return {Written::Blank, 0};
    case CellType::Currency:
      return {Written::Number, static_cast<double>(cell.minor_units) / currency_divisor(store.currency_of(cell))};
    case CellType::Date:
      if (cell.flags & Cell::kDateText) {
        const auto serial = date_text_serial(store.text_of(cell));
        return serial ? SettledValue{Written::Number, *serial} : SettledValue{Written::Text, 0};
      }
      return {Written::Number, cell.number};
    default: return {Written::Number, cell.number};
  }
}

// The style index of a numeric cell with no style of its own, no column
// style and outside a total row, through the column's memo.
Status plain_number_style(const Cell& cell, const CellStore& store, uint32_t column, RowContext& ctx,
                          uint32_t& index) {
  // at() grows the memo to reach the column, so any column index is valid here.
  ColumnFormatMemo::Entry& entry = ctx.memo.at(column);
  if (memo_matches(entry, cell, store)) {
    index = entry.index;
    return {};
  }
  // On a miss the format is built, registered without a style, and remembered for the next cell of
  // this column.
  Result<NumFmtRef> format = cell_number_format(cell, store, ctx.locale);
  if (format.failed()) return std::move(format).error();
  index = ctx.registry.plain_format(format.value());
  memo_store(entry, cell, store, index);
  return {};
}

// Settles the style index of a cell written as `as`.
Status settle_style(const Cell& cell, const CellStore& store, Written as, uint32_t column, bool total,
                    RowContext& ctx, uint32_t& index) {
  // Columns past the sheet's column list count as unstyled.
  const bool column_styled = column < ctx.columns.size() && ctx.columns[column].style;
  const CellStyle* cell_style = cell.has_style() ? &store.style_of(cell) : nullptr;
  const bool numeric = as == Written::Number;
  // No style source at all: numbers go through the memo, and everything else gets the plain
  // General format.
  if (!total && !column_styled && cell_style == nullptr) {
    if (numeric) return plain_number_style(cell, store, column, ctx, index);
    index = ctx.registry.plain_format(NumFmtRef::general());
    return {};
  }
  // Anything not written as a number gets General, so a date text that did not convert carries no
  // date format.
  Result<NumFmtRef> format =
      numeric ? cell_number_format(cell, store, ctx.locale) : Result<NumFmtRef>(NumFmtRef::general());
  if (format.failed()) return std::move(format).error();
  Result<uint32_t> styled = style_index_for(format.value(), column, total, cell_style, ctx);
  if (styled.failed()) return std::move(styled).error();
  index = styled.value();
  return {};
}

Status render_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, const Cell& cell, const CellStore& store,
                   bool total, RowContext& ctx) {
  // The value is settled first because the style depends on how the cell is written.
  const SettledValue value = settle_value(cell, store);
  uint32_t style = 0;
  // The style is settled before any of this cell is appended.
  SORVO_TRY(settle_style(cell, store, value.as, column, total, ctx, style));
  const CellAt at{column, style};
  switch (value.as) {
    case Written::Text: write_string_cell(out, row, at, store.text_of(cell)); break;
    case Written::Number: write_number_cell(out, row, at, value.number); break;
    case Written::Boolean: write_boolean_cell(out, row, at, cell.boolean); break;
    case Written::Blank: write_blank_cell(out, row, at); break;
  }
  return {};
}

}  // namespace

// Uses 2 decimals when none are given; 3 decimals gives 1000. Counts past the table are computed
// on each call.
double currency_divisor(const CurrencyFormat& currency) {
  static const PowersOfTen powers;
  const uint32_t d = currency.decimals.value_or(2);
  return d <= kMaxDecimals ? powers.value[d] : std::pow(10.0, static_cast<double>(d));
}

Result<NumFmtRef> cell_number_format(const Cell& cell, const CellStore& store, std::string_view locale) {
  switch (cell.type) {
    case CellType::Number:
      if (!cell.has_format()) return NumFmtRef::general();
      return number_format_choice(store.number_format_of(cell));
    case CellType::Currency: return currency_choice(store.currency_of(cell), locale);
    // A percent without a format uses 2 decimals.
    case CellType::Percent: return percent_choice(cell.has_format() ? cell.format : 2);
    case CellType::Date: return date_choice(cell.has_format() ? &store.date_format_of(cell) : nullptr);
    default: return NumFmtRef::general();
  }
}

Result<uint32_t> style_index_for(const NumFmtRef& format, uint32_t column, bool total, const CellStyle* cell_style,
                                 RowContext& ctx) {
  // The column style, then the total-row style, then the cell style are laid in that order; if the
  // result is empty, the cell is registered as if it were unstyled.
  const CellStyle* column_style =
      column < ctx.columns.size() && ctx.columns[column].style ? &*ctx.columns[column].style : nullptr;
  if (!total && column_style == nullptr && cell_style == nullptr) return ctx.registry.plain_format(format);
  CellStyle effective;
  if (column_style) effective = *column_style;
  if (total) overlay_style(effective, total_row_style());
  if (cell_style) overlay_style(effective, *cell_style);
  if (effective.empty()) return ctx.registry.plain_format(format);
  return ctx.registry.register_format(effective, format);
}

// row_number is 1-based: 1048576 passes and 1048577 fails.
Status check_row_limits(uint64_t row_number, uint32_t cell_count) {
  if (row_number > kMaxSheetRows || cell_count > kMaxSheetColumns) return limit_fault(row_number);
  return {};
}

// Builds the row's digits on each call, so this suits single cells rather than whole rows.
void write_cell_open(ByteBuffer& out, uint64_t row_number, uint32_t column, uint32_t style, std::string_view suffix) {
  open_cell(out, RowNumber(row_number), column, style);
  out.append(suffix);
}

Status render_row(ByteBuffer& out, const Row& row, const CellStore& store, uint64_t j, RowContext& ctx) {
  // Positions are 0-based and numbers 1-based: j = 0 writes r="1".
  const RowNumber number(j + 1);
  SORVO_TRY(check_row_limits(number.value, row.cell_count));
  // The test is negated so that a NaN height fails as well.
  if (row.height && !(*row.height >= 0 && *row.height <= kMaxRowHeight)) {
    return make_error(ErrorCode::SchemaViolation, "height " + number_text(*row.height) + " of row " +
                                                      std::to_string(number.value) + " is outside 0 to 409 points");
  }
  open_row(out, number);
  close_row_open_tag(out, row, ctx.lints);
  const bool total = row.is_total.value_or(false);
  // A row's cells lie together from first_cell, and cell k is written in column k, so a row always
  // starts at column A.
  const Cell* cells = store.cells.data() + row.first_cell;
  for (uint32_t k = 0; k < row.cell_count; ++k) SORVO_TRY(render_cell(out, number, k, cells[k], store, total, ctx));
  out.lit("</row>");
  return {};
}

}  // namespace sorvo
