// The one schema reader: reads workbook records out of any JSON source.
//
// Written once, generic over the source (see json_source.h), so that JSON
// text and Python values share every rule and every fault message. Faults are
// reported in document order: unknown and duplicate keys at the key, type
// faults at the value, missing fields after the last key.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/json_source.h"
#include "core/model/workbook.h"
#include "core/base/errors.h"

namespace sorvo {

// The one-sheet input of write_rows. Unknown keys are ignored.
struct RowsInput {
  std::optional<std::string> sheet_name;
  std::optional<std::string> locale;
  std::vector<Column> columns;
  std::vector<Row> rows;
  CellStore store;
};

namespace schema_detail {

struct RecordInfo {
  std::string_view name;
  std::initializer_list<std::string_view> fields;
  uint32_t required;     // bit i set: field i is required
  bool ignore_unknown;   // RowsInput: unknown keys are skipped
};

std::string unknown_field_message(std::string_view key, std::initializer_list<std::string_view> fields);
std::string unknown_variant_message(std::string_view value, std::initializer_list<std::string_view> spellings);
std::string found_description(JsonKind kind, bool b, const JsonNumber& n, std::string_view s);

inline const std::initializer_list<std::string_view> kHorizontal = {"left", "center", "right"};
inline const std::initializer_list<std::string_view> kVertical = {"top", "middle", "bottom"};
inline const std::initializer_list<std::string_view> kBorderStyle = {"thin", "medium", "thick", "double"};
inline const std::initializer_list<std::string_view> kNegative = {"red", "parens", "minus", "red-parens"};
inline const std::initializer_list<std::string_view> kDateKind = {"date", "datetime", "month-year"};
inline const std::initializer_list<std::string_view> kCellTypes = {"string", "number", "currency", "percent",
                                                                       "date",   "boolean", "blank"};

}  // namespace schema_detail

// Compares a key with a literal; the fixed length lets the compiler compare
// in registers instead of calling memcmp.
template <size_t N>
inline bool key_is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && __builtin_memcmp(key.data(), literal, N - 1) == 0;
}

// Takes a workbook's rows one by one as they are read, so that they need
// not be kept in the model. Rows go to the sink only while what they are
// rendered with is settled: the workbook's locale and the sheet's columns.
// When a key read later unsettles them (a "locale" after "sheets", a
// "columns" after "rows"), the read stops and reports `restart()`: the
// caller then reads again without a sink.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The workbook's locale as rows will be rendered with it (absent: none seen).
  virtual void begin_sheets(const std::optional<std::string>& locale) = 0;
  // The rows of sheet `index` start; its columns are `columns`.
  virtual void begin_rows(size_t index, const std::vector<Column>& columns) = 0;
  virtual void row(size_t index, const Row& row, const CellStore& store) = 0;
};

template <class Src>
class SchemaReader {
 public:
  using V = typename Src::Value;
  using RecordInfo = schema_detail::RecordInfo;

  explicit SchemaReader(Src& src, RowSink* sink = nullptr) : src_(src), sink_(sink) {}

  // True when the read stopped because the row sink could not be used.
  bool restart() const { return restart_; }

  Status read_workbook(V& v, Workbook& out) {
    static const RecordInfo info{"Workbook", {"schemaVersion", "locale", "sheets"}, 0b100, false};
    bool sheets_seen = false;
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_text(value, out.schema_version);
        case 1:
          SORVO_TRY(opt_text(value, out.locale));
          if (sink_ && sheets_seen && out.locale) return stop_for_restart();  // rows used no locale
          return {};
        default:
          sheets_seen = true;
          if (sink_) sink_->begin_sheets(out.locale);
          return list(value, [&](V& e) -> Status {
            out.sheets.emplace_back();
            return read_sheet(e, out.sheets.back(), out.sheets.size() - 1);
          });
      }
    });
  }

  Status read_sheet(V& v, Sheet& out, size_t index = 0) {
    static const RecordInfo info{"Sheet", {"name", "columns", "rows", "merges", "freeze", "outline"}, 0b1, false};
    bool rows_to_sink = false;
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return text(value, out.name);
        case 1:
          if (rows_to_sink) return stop_for_restart();  // rows were rendered without these columns
          return read_columns(value, out.columns);
        case 2:
          if (!sink_) return read_rows(value, out.rows, out.store);
          rows_to_sink = true;
          sink_->begin_rows(index, out.columns);
          if constexpr (requires { Src::kReadsRowBatches; }) {
            // A source may read the rows its own faster way; when it cannot
            // (any fault included), the whole read starts again without the
            // sink, which reports the fault where it stands.
            bool refused = false;
            Status batched = src_.read_row_batches(value, out.store, refused,
                                                   [&](const Row& row) { sink_->row(index, row, out.store); });
            if (refused) return stop_for_restart();
            return batched;
          }
          return list(value, [&](V& e) -> Status {
            Row row;
            out.store.clear_cells();
            SORVO_TRY(read_row(e, row, out.store));
            sink_->row(index, row, out.store);
            return {};
          });
        case 3:
          return list(value, [&](V& e) -> Status {
            out.merges.emplace_back();
            return text(e, out.merges.back());
          });
        case 4: return opt_record(value, out.freeze, [&](V& r, Freeze& f) { return read_freeze(r, f); });
        default: return opt_record(value, out.outline, [&](V& r, Outline& o) { return read_outline(r, o); });
      }
    });
  }

  Status read_rows_input(V& v, RowsInput& out) {
    static const RecordInfo info{"RowsInput", {"sheetName", "locale", "columns", "rows"}, 0, true};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_text(value, out.sheet_name);
        case 1: return opt_text(value, out.locale);
        case 2: return read_columns(value, out.columns);
        default: return read_rows(value, out.rows, out.store);
      }
    });
  }

  // Rows are appended to `rows`, their cells to `store`.
  Status read_rows(V& v, std::vector<Row>& rows, CellStore& store) {
    return list(v, [&](V& e) -> Status {
      rows.emplace_back();
      return read_row(e, rows.back(), store);
    });
  }

  Status read_row(V& v, Row& out, CellStore& store) {
    static const RecordInfo info{"Row", {"cells", "outlineLevel", "height", "isTotal"}, 0b1, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: {
          out.first_cell = static_cast<uint32_t>(store.cells.size());
          out.cell_count = 0;
          return list(value, [&](V& e) -> Status {
            Cell cell;
            SORVO_TRY(read_cell(e, cell, store));
            store.cells.push_back(cell);
            ++out.cell_count;
            return {};
          });
        }
        case 1: return opt_u32(value, out.outline_level);
        case 2: return opt_number(value, out.height);
        default: return opt_bool(value, out.is_total);
      }
    });
  }

  // An optional count such as a cell's "decimals" (null: absent).
  Status read_opt_u32(V& v, std::optional<uint32_t>& out) { return opt_u32(v, out); }

  Status read_number_format(V& v, NumberFormat& out) {
    static const RecordInfo info{"NumberFormat", {"decimals", "grouped", "negative", "raw"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_u32(value, out.decimals);
        case 1: return opt_bool(value, out.grouped);
        case 2: return opt_enum(value, "NegativeStyle", schema_detail::kNegative, out.negative);
        default: return opt_text(value, out.raw);
      }
    });
  }

  Status read_date_format(V& v, DateFormat& out) {
    static const RecordInfo info{"DateFormat", {"kind", "raw"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      if (field == 0) return opt_enum(value, "DateKind", schema_detail::kDateKind, out.kind);
      return opt_text(value, out.raw);
    });
  }

  Status read_currency_format(V& v, CurrencyFormat& out) {
    static const RecordInfo info{"CurrencyFormat", {"code", "locale", "decimals", "negative", "symbol"}, 0b1, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return text(value, out.code);
        case 1: return opt_text(value, out.locale);
        case 2: return opt_u32(value, out.decimals);
        case 3: return opt_enum(value, "NegativeStyle", schema_detail::kNegative, out.negative);
        default: return opt_bool(value, out.symbol);
      }
    });
  }

  Status read_cell_style(V& v, CellStyle& out) {
    static const RecordInfo info{"CellStyle", {"font", "fill", "align", "border"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_record(value, out.font, [&](V& r, Font& f) { return read_font(r, f); });
        case 1: return opt_text(value, out.fill);
        case 2: return opt_record(value, out.align, [&](V& r, Align& a) { return read_align(r, a); });
        default: return opt_record(value, out.border, [&](V& r, Border& b) { return read_border(r, b); });
      }
    });
  }

 private:
  Status stop_for_restart() {
    restart_ = true;
    return make_error(ErrorCode::SchemaViolation, "the read must start again without a row sink");
  }

  // ---- records -----------------------------------------------------------

  Status read_columns(V& v, std::vector<Column>& out) {
    return list(v, [&](V& e) -> Status {
      out.emplace_back();
      return read_column(e, out.back());
    });
  }

  Status read_column(V& v, Column& out) {
    static const RecordInfo info{"Column", {"key", "width", "outlineLevel", "hidden", "style"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_text(value, out.key);
        case 1: return opt_number(value, out.width);
        case 2: return opt_u32(value, out.outline_level);
        case 3: return opt_bool(value, out.hidden);
        default: return opt_record(value, out.style, [&](V& r, CellStyle& s) { return read_cell_style(r, s); });
      }
    });
  }

  Status read_freeze(V& v, Freeze& out) {
    static const RecordInfo info{"Freeze", {"rows", "cols"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      return opt_u32(value, field == 0 ? out.rows : out.cols);
    });
  }

  Status read_outline(V& v, Outline& out) {
    static const RecordInfo info{"Outline", {"columnsCollapsed"}, 0, false};
    return read_record(v, info, [&](size_t, V& value) -> Status { return opt_bool(value, out.columns_collapsed); });
  }

  Status read_font(V& v, Font& out) {
    static const RecordInfo info{"Font", {"bold", "italic", "size", "color", "name"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_bool(value, out.bold);
        case 1: return opt_bool(value, out.italic);
        case 2: return opt_number(value, out.size);
        case 3: return opt_text(value, out.color);
        default: return opt_text(value, out.name);
      }
    });
  }

  Status read_align(V& v, Align& out) {
    static const RecordInfo info{"Align", {"horizontal", "vertical", "wrap"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_enum(value, "HorizontalAlign", schema_detail::kHorizontal, out.horizontal);
        case 1: return opt_enum(value, "VerticalAlign", schema_detail::kVertical, out.vertical);
        default: return opt_bool(value, out.wrap);
      }
    });
  }

  Status read_border(V& v, Border& out) {
    static const RecordInfo info{"Border", {"top", "bottom", "left", "right"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      std::optional<BorderEdge>* edges[] = {&out.top, &out.bottom, &out.left, &out.right};
      return opt_record(value, *edges[field], [&](V& r, BorderEdge& e) { return read_edge(r, e); });
    });
  }

  Status read_edge(V& v, BorderEdge& out) {
    static const RecordInfo info{"BorderEdge", {"style", "color"}, 0, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      if (field == 0) return opt_enum(value, "BorderStyle", schema_detail::kBorderStyle, out.style);
      return opt_text(value, out.color);
    });
  }

  // ---- cells -------------------------------------------------------------

  // Which fields of a cell are allowed and which were seen.
  enum : uint32_t { kValue = 1, kStyle = 2, kFormat = 4, kCurrency = 8, kDecimals = 16 };
  struct CellFields {
    bool tag_known = false;
    bool type_seen = false;
    uint32_t allowed = 0;
    uint32_t seen = 0;
  };

  Status read_cell(V& v, Cell& cell, CellStore& store) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Object) return type_fault(v, "internally tagged enum Cell");

    CellFields fields;
    auto read_tag = [&](V& tag_value) -> Status {
      JsonKind tag_kind;
      SORVO_TRY(src_.kind(tag_value, tag_kind));
      if (tag_kind != JsonKind::String) return type_fault(tag_value, "variant identifier");
      std::string_view tag;
      SORVO_TRY(src_.get_string(tag_value, tag));
      size_t variant = 0;
      for (std::string_view name : schema_detail::kCellTypes) {
        if (name == tag) break;
        ++variant;
      }
      if (variant == schema_detail::kCellTypes.size()) {
        return src_.fault(schema_detail::unknown_variant_message(tag, schema_detail::kCellTypes));
      }
      static constexpr uint32_t kAllowed[] = {
          kValue | kStyle,             kValue | kStyle | kFormat,   kValue | kStyle | kCurrency,
          kValue | kStyle | kDecimals, kValue | kStyle | kFormat,   kValue | kStyle,
          kStyle};
      cell.type = static_cast<CellType>(variant);
      fields.allowed = kAllowed[variant];
      fields.tag_known = true;
      return {};
    };

    // Usually "type" comes first: then one pass reads the whole cell. When
    // it does not, the tag is looked up first and the object read again.
    bool restart = false;
    Status first_pass = src_.each_field(v, [&](std::string_view key, V& value) -> Status {
      if (fields.tag_known) return cell_field(key, value, cell, store, fields);
      if (!key_is(key, "type")) {
        restart = true;
        return make_error(ErrorCode::SchemaViolation, std::string());
      }
      fields.type_seen = true;
      return read_tag(value);
    });
    if (restart) {
      SORVO_TRY(src_.rewind(v));
      bool found = false;
      SORVO_TRY(src_.find_field(v, "type", found, read_tag));
      if (!found) return src_.fault("missing field `type`");
      SORVO_TRY(src_.each_field(
          v, [&](std::string_view key, V& value) { return cell_field(key, value, cell, store, fields); }));
    } else {
      SORVO_TRY(first_pass);
      if (!fields.tag_known) return src_.fault("missing field `type`");
    }
    if ((fields.allowed & kValue) && !(fields.seen & kValue)) return src_.fault("missing field `value`");
    if ((fields.allowed & kCurrency) && !(fields.seen & kCurrency)) return src_.fault("missing field `currency`");
    store.settle_date_text(cell);
    return {};
  }

  // Reads one field of a cell whose variant is known.
  Status cell_field(std::string_view key, V& value, Cell& cell, CellStore& store, CellFields& fields) {
    uint32_t bit = 0;
    if (key_is(key, "type")) {
      if (fields.type_seen) return src_.fault("duplicate field `type`");
      fields.type_seen = true;
      return src_.skip(value);
    }
    if (key_is(key, "value")) bit = kValue;
    else if (key_is(key, "style")) bit = kStyle;
    else if (key_is(key, "format")) bit = kFormat;
    else if (key_is(key, "currency")) bit = kCurrency;
    else if (key_is(key, "decimals")) bit = kDecimals;
    if ((bit & fields.allowed) == 0) return src_.skip(value);  // not a field of this variant
    if (fields.seen & bit) return src_.fault("duplicate field `" + std::string(key) + "`");
    fields.seen |= bit;
    switch (bit) {
      case kValue: return read_cell_value(value, cell, store);
      case kStyle: {
        std::optional<CellStyle> style;
        SORVO_TRY(opt_record(value, style, [&](V& r, CellStyle& s) { return read_cell_style(r, s); }));
        if (style) {
          cell.style = store.add_style(*style);
          cell.flags |= Cell::kHasStyle;
        }
        return {};
      }
      case kFormat:
        if (cell.type == CellType::Number) {
          return cell_format<NumberFormat>(
              value, cell, [&](V& r, NumberFormat& f) { return read_number_format(r, f); },
              [&](const NumberFormat& f) { return store.add_number_format(f); });
        }
        return cell_format<DateFormat>(
            value, cell, [&](V& r, DateFormat& f) { return read_date_format(r, f); },
            [&](const DateFormat& f) { return store.add_date_format(f); });
      case kCurrency: {
        CurrencyFormat currency;
        SORVO_TRY(read_currency_format(value, currency));
        cell.format = store.add_currency(currency);
        return {};
      }
      default: {
        std::optional<uint32_t> decimals;
        SORVO_TRY(opt_u32(value, decimals));
        if (decimals) {
          cell.format = *decimals;
          cell.flags |= Cell::kHasFormat;
        }
        return {};
      }
    }
  }

  // Reads an optional format record and points the cell at its interned copy.
  template <class Format, class Read, class Intern>
  Status cell_format(V& value, Cell& cell, Read&& read, Intern&& intern) {
    std::optional<Format> format;
    SORVO_TRY(opt_record(value, format, read));
    if (format) {
      cell.format = intern(*format);
      cell.flags |= Cell::kHasFormat;
    }
    return {};
  }

  Status read_cell_value(V& v, Cell& cell, CellStore& store) {
    switch (cell.type) {
      case CellType::String: {
        std::string_view s;
        SORVO_TRY(string_view_of(v, s));
        return store_text(cell, s, store);
      }
      case CellType::Number:
      case CellType::Percent: return number(v, cell.number);
      case CellType::Currency: return i64(v, cell.minor_units);
      case CellType::Boolean: return boolean(v, cell.boolean);
      case CellType::Date: {
        JsonKind kind;
        SORVO_TRY(src_.kind(v, kind));
        if (kind == JsonKind::Number) {
          JsonNumber n;
          SORVO_TRY(src_.get_number(v, n));
          cell.number = n.as_double();
          return {};
        }
        if (kind == JsonKind::String) {
          std::string_view s;
          SORVO_TRY(src_.get_string(v, s));
          cell.flags |= Cell::kDateText;
          return store_text(cell, s, store);
        }
        return src_.fault("data did not match any variant of untagged enum DateValue");
      }
      case CellType::Blank: break;
    }
    return src_.skip(v);
  }

  Status store_text(Cell& cell, std::string_view s, CellStore& store) {
    if (s.size() > std::numeric_limits<uint32_t>::max()) return src_.fault("string longer than 4 GiB");
    store.set_text(cell, s);
    return {};
  }

  // ---- generic record reading ---------------------------------------------

  // Reads an object (or the array form) against `info`; `read_field(i, value)`
  // reads field i.
  template <class F>
  Status read_record(V& v, const RecordInfo& info, F&& read_field) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    const size_t field_count = info.fields.size();
    if (kind == JsonKind::Object) {
      uint32_t seen = 0;
      SORVO_TRY(src_.each_field(v, [&](std::string_view key, V& value) -> Status {
        size_t i = 0;
        for (std::string_view name : info.fields) {
          if (name == key) break;
          ++i;
        }
        if (i == field_count) {
          if (info.ignore_unknown) return src_.skip(value);
          return src_.fault(schema_detail::unknown_field_message(key, info.fields));
        }
        if (seen & (1u << i)) return src_.fault("duplicate field `" + std::string(key) + "`");
        seen |= 1u << i;
        return read_field(i, value);
      }));
      const uint32_t missing = info.required & ~seen;
      if (missing != 0) {
        size_t i = 0;
        while (!(missing & (1u << i))) ++i;
        return src_.fault("missing field `" + std::string(info.fields.begin()[i]) + "`");
      }
      return {};
    }
    if (kind == JsonKind::Array) {
      size_t count = 0;
      bool too_long = false;
      SORVO_TRY(src_.each_element(v, [&](V& e) -> Status {
        const size_t i = count++;
        if (i >= field_count) {
          too_long = true;
          return src_.skip(e);
        }
        return read_field(i, e);
      }));
      if (too_long) {
        return src_.fault("invalid length " + std::to_string(count) + ", expected fewer elements in array");
      }
      if (count < field_count) {
        return src_.fault("invalid length " + std::to_string(count) + ", expected struct " + std::string(info.name) +
                          " with " + std::to_string(field_count) + " elements");
      }
      return {};
    }
    return type_fault(v, "struct " + std::string(info.name));
  }

  template <class T, class F>
  Status opt_record(V& v, std::optional<T>& out, F&& read) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    out.emplace();
    return read(v, *out);
  }

  template <class F>
  Status list(V& v, F&& read_element) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Array) return type_fault(v, "a sequence");
    return src_.each_element(v, read_element);
  }

  // ---- scalars -------------------------------------------------------------

  Status string_view_of(V& v, std::string_view& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::String) return type_fault(v, "a string");
    return src_.get_string(v, out);
  }

  Status text(V& v, std::string& out) {
    std::string_view s;
    SORVO_TRY(string_view_of(v, s));
    out.assign(s);
    return {};
  }

  Status opt_text(V& v, std::optional<std::string>& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    out.emplace();
    return text(v, *out);
  }

  Status boolean(V& v, bool& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Bool) return type_fault(v, "a boolean");
    return src_.get_bool(v, out);
  }

  Status opt_bool(V& v, std::optional<bool>& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    bool b = false;
    SORVO_TRY(boolean(v, b));
    out = b;
    return {};
  }

  Status number(V& v, double& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Number) return type_fault(v, "f64");
    JsonNumber n;
    SORVO_TRY(src_.get_number(v, n));
    out = n.as_double();
    return {};
  }

  Status opt_number(V& v, std::optional<double>& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    double d = 0;
    SORVO_TRY(number(v, d));
    out = d;
    return {};
  }

  // Reads an integer and checks it against [lo, hi]; `type` names the range.
  Status integer(V& v, int64_t lo, uint64_t hi, std::string_view type, JsonNumber& n) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Number) return type_fault(v, type);
    SORVO_TRY(src_.get_number(v, n));
    std::string found;
    switch (n.kind) {
      case JsonNumber::Kind::Float: {
        describe_number(found, n);
        return src_.fault("invalid type: " + found + ", expected " + std::string(type));
      }
      case JsonNumber::Kind::Int:
        if (n.i >= lo && (n.i < 0 || static_cast<uint64_t>(n.i) <= hi)) return {};
        break;
      case JsonNumber::Kind::UInt:
        if (n.u <= hi) return {};
        break;
    }
    describe_number(found, n);
    return src_.fault("invalid value: " + found + ", expected " + std::string(type));
  }

  Status i64(V& v, int64_t& out) {
    JsonNumber n;
    SORVO_TRY(integer(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64", n));
    out = n.kind == JsonNumber::Kind::Int ? n.i : static_cast<int64_t>(n.u);
    return {};
  }

  Status opt_u32(V& v, std::optional<uint32_t>& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    JsonNumber n;
    SORVO_TRY(integer(v, 0, std::numeric_limits<uint32_t>::max(), "u32", n));
    out = static_cast<uint32_t>(n.kind == JsonNumber::Kind::Int ? static_cast<uint64_t>(n.i) : n.u);
    return {};
  }

  // An enumeration: one of `spellings`, or an object {"spelling": null}.
  template <class E>
  Status opt_enum(V& v, std::string_view name, std::initializer_list<std::string_view> spellings,
                  std::optional<E>& out) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    auto pick = [&](std::string_view s) -> Status {
      size_t i = 0;
      for (std::string_view spelling : spellings) {
        if (spelling == s) {
          out = static_cast<E>(i);
          return {};
        }
        ++i;
      }
      return src_.fault(schema_detail::unknown_variant_message(s, spellings));
    };
    if (kind == JsonKind::String) {
      std::string_view s;
      SORVO_TRY(src_.get_string(v, s));
      return pick(s);
    }
    if (kind == JsonKind::Object) {
      size_t keys = 0;
      SORVO_TRY(src_.each_field(v, [&](std::string_view key, V& value) -> Status {
        if (++keys > 1) return src_.fault("invalid type: map, expected enum " + std::string(name));
        SORVO_TRY(pick(key));
        JsonKind value_kind;
        SORVO_TRY(src_.kind(value, value_kind));
        if (value_kind != JsonKind::Null) return type_fault(value, "unit variant");
        return src_.skip(value);
      }));
      if (keys == 0) return src_.fault("invalid type: map, expected enum " + std::string(name));
      return {};
    }
    return type_fault(v, "enum " + std::string(name));
  }

  // "invalid type: {found}, expected {expected}", naming the value found.
  Status type_fault(V& v, std::string_view expected) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    bool b = false;
    JsonNumber n;
    std::string_view s;
    if (kind == JsonKind::Bool) SORVO_TRY(src_.get_bool(v, b));
    if (kind == JsonKind::Number) SORVO_TRY(src_.get_number(v, n));
    if (kind == JsonKind::String) SORVO_TRY(src_.get_string(v, s));
    return src_.fault("invalid type: " + schema_detail::found_description(kind, b, n, s) + ", expected " +
                      std::string(expected));
  }

  Src& src_;
  RowSink* sink_ = nullptr;
  bool restart_ = false;
};

}  // namespace sorvo
