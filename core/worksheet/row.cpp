#include "core/worksheet/row.h"

#include <cmath>

#include "core/model/date_value.h"
#include "core/worksheet/text.h"

namespace sorvo {

namespace {

// Appends `<c r="{letters}{row}"` and the style attribute.
inline void cell_open(ByteBuffer& out, const char* row_digits, size_t row_length, uint32_t column, uint32_t style) {
  out.ensure(64);
  out.lit_unchecked("<c r=\"");
  out.advance(write_column_letters(out.tail(), column));
  std::memcpy(out.tail(), row_digits, row_length);
  out.advance(row_length);
  out.push('"');
  if (style != 0) {
    out.lit_unchecked(" s=\"");
    out.advance(write_uint(out.tail(), style));
    out.push('"');
  }
}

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
  double value[kMaxDecimals + 1];
  PowersOfTen() {
    for (uint32_t d = 0; d <= kMaxDecimals; ++d) value[d] = std::pow(10.0, static_cast<double>(d));
  }
};

double currency_value(int64_t minor_units, const CurrencyFormat& currency) {
  static const PowersOfTen powers;
  const uint32_t d = currency.decimals.value_or(2);
  const double divisor = d <= kMaxDecimals ? powers.value[d] : std::pow(10.0, static_cast<double>(d));
  return static_cast<double>(minor_units) / divisor;
}

// The number format of a cell whose value is numeric (or a date that
// converted).
Result<NumFmtRef> format_of(const Cell& cell, const CellStore& store, std::string_view locale) {
  switch (cell.type) {
    case CellType::Number:
      if (!cell.has_format()) return NumFmtRef::general();
      return number_format_choice(store.number_format_of(cell));
    case CellType::Currency: return currency_choice(store.currency_of(cell), locale);
    case CellType::Percent: return percent_choice(cell.has_format() ? cell.format : 2);
    case CellType::Date: return date_choice(cell.has_format() ? &store.date_format_of(cell) : nullptr);
    default: return NumFmtRef::general();
  }
}

// Whether memo entry `e` was made from the same format parameters as `cell`.
bool memo_matches(const ColumnFormatMemo::Entry& e, const Cell& cell, const CellStore& store) {
  if (!e.used || e.type != cell.type || e.has_format != cell.has_format()) return false;
  if (cell.type == CellType::Percent) return !cell.has_format() || e.decimals == cell.format;
  if (cell.type != CellType::Currency && !cell.has_format()) return true;
  if (e.store == &store && e.store_generation == store.generation() && e.store_format == cell.format) return true;
  switch (cell.type) {
    case CellType::Number: return e.number == store.number_format_of(cell);
    case CellType::Date: return e.date == store.date_format_of(cell);
    case CellType::Currency: return e.currency == store.currency_of(cell);
    default: return false;
  }
}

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

}  // namespace

void write_cell_open(ByteBuffer& out, uint64_t row_number, uint32_t column, uint32_t style, std::string_view suffix) {
  char digits[20];
  cell_open(out, digits, write_uint(digits, row_number), column, style);
  out.append(suffix);
}

Status render_row(ByteBuffer& out, const Row& row, const CellStore& store, uint64_t j, RowContext& ctx) {
  const uint64_t row_number = j + 1;
  if (row_number > kMaxSheetRows || row.cell_count > kMaxSheetColumns) return limit_fault(row_number);
  if (row.height && !(*row.height >= 0 && *row.height <= kMaxRowHeight)) {
    return make_error(ErrorCode::SchemaViolation, "height " + number_text(*row.height) + " of row " +
                                                      std::to_string(row_number) + " is outside 0 to 409 points");
  }

  char digits[20];
  const size_t digit_count = write_uint(digits, row_number);

  out.ensure(96);
  out.lit_unchecked("<row r=\"");
  std::memcpy(out.tail(), digits, digit_count);
  out.advance(digit_count);
  out.push('"');
  if (row.height) {
    out.lit(" ht=\"");
    write_number(out, *row.height);
    out.lit("\" customHeight=\"1\"");
  }
  if (row.outline_level) {
    uint32_t level = *row.outline_level;
    if (level > 7) {
      ctx.lints.push_back({LintCode::ClampedOutlineLevel, "outline level " + std::to_string(level) + " clamped to 7"});
      level = 7;
    }
    if (level != 0) {
      out.lit(" outlineLevel=\"");
      append_uint(out, level);
      out.push('"');
    }
  }
  out.push('>');

  const bool total = row.is_total.value_or(false);
  const Cell* cells = store.cells.data() + row.first_cell;
  for (uint32_t k = 0; k < row.cell_count; ++k) {
    const Cell& cell = cells[k];
    const CellStyle* column_style =
        k < ctx.columns.size() && ctx.columns[k].style ? &*ctx.columns[k].style : nullptr;
    const bool plain = !total && column_style == nullptr && !cell.has_style();

    // A date text that does not convert is written as a string cell.
    bool as_text = cell.type == CellType::String;
    double value = cell.number;
    if (cell.type == CellType::Date && (cell.flags & Cell::kDateText)) {
      const auto serial = date_text_serial(store.text_of(cell));
      if (serial) value = *serial;
      else as_text = true;
    } else if (cell.type == CellType::Currency) {
      value = currency_value(cell.minor_units, store.currency_of(cell));
    }

    uint32_t style_index = 0;
    const bool numeric = !as_text && cell.type != CellType::Boolean && cell.type != CellType::Blank;
    if (plain && numeric) {
      ColumnFormatMemo::Entry& entry = ctx.memo.at(k);
      if (memo_matches(entry, cell, store)) {
        style_index = entry.index;
      } else {
        Result<NumFmtRef> format = format_of(cell, store, ctx.locale);
        if (format.failed()) return std::move(format).error();
        style_index = ctx.registry.plain_format(format.value());
        memo_store(entry, cell, store, style_index);
      }
    } else if (plain) {
      style_index = ctx.registry.plain_format(NumFmtRef::general());
    } else {
      CellStyle effective;
      if (column_style) effective = *column_style;
      if (total) overlay_style(effective, total_row_style());
      if (cell.has_style()) overlay_style(effective, store.style_of(cell));
      Result<NumFmtRef> format = numeric ? format_of(cell, store, ctx.locale) : Result<NumFmtRef>(NumFmtRef::general());
      if (format.failed()) return std::move(format).error();
      Result<uint32_t> index = effective.empty() ? Result<uint32_t>(ctx.registry.plain_format(format.value()))
                                                 : ctx.registry.register_format(effective, format.value());
      if (index.failed()) return std::move(index).error();
      style_index = index.value();
    }

    cell_open(out, digits, digit_count, k, style_index);
    if (as_text) {
      out.lit(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
      escape_xstring(out, store.text_of(cell));
      out.lit("</t></is></c>");
    } else if (cell.type == CellType::Boolean) {
      out.append(cell.boolean ? std::string_view(" t=\"b\"><v>1</v></c>") : std::string_view(" t=\"b\"><v>0</v></c>"));
    } else if (cell.type == CellType::Blank) {
      out.lit("/>");
    } else {
      out.lit("><v>");
      write_number(out, value);
      out.lit("</v></c>");
    }
  }
  out.lit("</row>");
  return {};
}

}  // namespace sorvo
