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
#include "core/pipeline/errors.h"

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

template <class Src>
class SchemaReader {
 public:
  using V = typename Src::Value;
  using RecordInfo = schema_detail::RecordInfo;

  explicit SchemaReader(Src& src) : src_(src) {}

  Status read_workbook(V& v, Workbook& out) {
    static const RecordInfo info{"Workbook", {"schemaVersion", "locale", "sheets"}, 0b100, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return opt_text(value, out.schema_version);
        case 1: return opt_text(value, out.locale);
        default:
          return list(value, [&](V& e) -> Status {
            out.sheets.emplace_back();
            return read_sheet(e, out.sheets.back());
          });
      }
    });
  }

  Status read_sheet(V& v, Sheet& out) {
    static const RecordInfo info{"Sheet", {"name", "columns", "rows", "merges", "freeze", "outline"}, 0b1, false};
    return read_record(v, info, [&](size_t field, V& value) -> Status {
      switch (field) {
        case 0: return text(value, out.name);
        case 1: return read_columns(value, out.columns);
        case 2: return read_rows(value, out.rows, out.store);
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

  Status read_cell(V& v, Cell& cell, CellStore& store) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Object) return type_fault(v, "internally tagged enum Cell");

    bool found = false;
    JsonKind tag_kind = JsonKind::Null;
    std::string_view tag;
    SORVO_TRY(src_.find_string_field(v, "type", found, tag_kind, tag));
    if (!found) return src_.fault("missing field `type`");
    if (tag_kind != JsonKind::String) {
      return src_.fault("invalid type: " + kind_name(tag_kind) + ", expected variant identifier");
    }
    size_t variant = 0;
    for (std::string_view name : schema_detail::kCellTypes) {
      if (name == tag) break;
      ++variant;
    }
    if (variant == schema_detail::kCellTypes.size()) {
      return src_.fault(schema_detail::unknown_variant_message(tag, schema_detail::kCellTypes));
    }
    cell.type = static_cast<CellType>(variant);

    // Fields of the variant: bit 0 value, 1 style, 2 format, 3 currency, 4 decimals.
    enum : uint32_t { kValue = 1, kStyle = 2, kFormat = 4, kCurrency = 8, kDecimals = 16 };
    static constexpr uint32_t kFields[] = {
        kValue | kStyle,             kValue | kStyle | kFormat,   kValue | kStyle | kCurrency,
        kValue | kStyle | kDecimals, kValue | kStyle | kFormat,   kValue | kStyle,
        kStyle};
    const uint32_t allowed = kFields[variant];
    uint32_t seen = 0;
    bool type_seen = false;
    SORVO_TRY(src_.each_field(v, [&](std::string_view key, V& value) -> Status {
      uint32_t bit = 0;
      if (key == "type") {
        if (type_seen) return src_.fault("duplicate field `type`");
        type_seen = true;
        return src_.skip(value);
      }
      if (key == "value") bit = kValue;
      else if (key == "style") bit = kStyle;
      else if (key == "format") bit = kFormat;
      else if (key == "currency") bit = kCurrency;
      else if (key == "decimals") bit = kDecimals;
      if ((bit & allowed) == 0) return src_.skip(value);  // not a field of this variant
      if (seen & bit) return src_.fault("duplicate field `" + std::string(key) + "`");
      seen |= bit;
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
        case kFormat: {
          if (cell.type == CellType::Number) {
            std::optional<NumberFormat> format;
            SORVO_TRY(opt_record(value, format, [&](V& r, NumberFormat& f) { return read_number_format(r, f); }));
            if (format) {
              cell.format = store.add_number_format(*format);
              cell.flags |= Cell::kHasFormat;
            }
          } else {
            std::optional<DateFormat> format;
            SORVO_TRY(opt_record(value, format, [&](V& r, DateFormat& f) { return read_date_format(r, f); }));
            if (format) {
              cell.format = store.add_date_format(*format);
              cell.flags |= Cell::kHasFormat;
            }
          }
          return {};
        }
        case kCurrency: {
          CurrencyFormat currency;
          SORVO_TRY(record_value(value, currency, [&](V& r, CurrencyFormat& c) { return read_currency_format(r, c); }));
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
    }));
    if ((allowed & kValue) && !(seen & kValue)) return src_.fault("missing field `value`");
    if ((allowed & kCurrency) && !(seen & kCurrency)) return src_.fault("missing field `currency`");
    store.settle_date_text(cell);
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

  template <class T, class F>
  Status record_value(V& v, T& out, F&& read) {
    return read(v, out);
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

  static std::string kind_name(JsonKind kind) {
    switch (kind) {
      case JsonKind::Null: return "null";
      case JsonKind::Bool: return "boolean";
      case JsonKind::Number: return "number";
      case JsonKind::String: return "string";
      case JsonKind::Array: return "sequence";
      case JsonKind::Object: return "map";
    }
    return "value";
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
};

}  // namespace sorvo
