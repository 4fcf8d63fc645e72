// The one schema reader: reads workbook records out of any JSON source.
//
// Written once, generic over the source (see json_source.h), so that JSON
// text and Python values share every rule and every fault message. Faults are
// reported in document order: unknown and duplicate keys at the key, type
// faults at the value, missing fields after the last key.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/json_source.h"
#include "core/model/record_fields.h"
#include "core/model/workbook.h"

namespace sorvo {

// The one-sheet input of write_rows. Unknown keys are ignored.
struct RowsInput {
  std::optional<std::string> sheet_name;
  std::optional<std::string> locale;
  std::vector<Column> columns;
  std::vector<Row> rows;
  // Cells of every row in `rows`; each Row names its run of them by first_cell and cell_count.
  CellStore store;
};

namespace schema_detail {

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> fields);
std::string unknown_variant_message(std::string_view value, std::span<const std::string_view> spellings);
std::string found_description(JsonKind kind, bool b, const JsonNumber& n, std::string_view s);

// Enum spellings for opt_enum: the text accepted and the value it gives; in table order they also
// form the expected list of an unknown-variant fault.
inline constexpr Spelling<HorizontalAlign> kHorizontal[] = {
    {"left", HorizontalAlign::Left}, {"center", HorizontalAlign::Center}, {"right", HorizontalAlign::Right}};
inline constexpr Spelling<VerticalAlign> kVertical[] = {
    {"top", VerticalAlign::Top}, {"middle", VerticalAlign::Middle}, {"bottom", VerticalAlign::Bottom}};
inline constexpr Spelling<BorderStyle> kBorderStyle[] = {{"thin", BorderStyle::Thin},
                                                         {"medium", BorderStyle::Medium},
                                                         {"thick", BorderStyle::Thick},
                                                         {"double", BorderStyle::Double}};
inline constexpr Spelling<NegativeStyle> kNegative[] = {{"red", NegativeStyle::Red},
                                                        {"parens", NegativeStyle::Parens},
                                                        {"minus", NegativeStyle::Minus},
                                                        {"red-parens", NegativeStyle::RedParens}};
inline constexpr Spelling<DateKind> kDateKind[] = {
    {"date", DateKind::Date}, {"datetime", DateKind::DateTime}, {"month-year", DateKind::MonthYear}};

// The fields a cell may carry besides "type", one bit each.
enum CellField : uint32_t { kValue = 1, kStyle = 2, kFormat = 4, kCurrency = 8, kDecimals = 16 };

// A cell variant: its "type" spelling, its cell type and the fields it takes.
struct CellVariant {
  std::string_view text;
  CellType type;
  // CellField bits this variant reads; a cell field outside them is skipped, not refused.
  uint32_t fields;
};

// Searched in order by the cell's type string; kValue in a variant's bits also makes value
// required, and kCurrency makes currency required, so a blank cell needs neither.
inline constexpr CellVariant kCellVariants[] = {
    {"string", CellType::String, kValue | kStyle},
    {"number", CellType::Number, kValue | kStyle | kFormat},
    {"currency", CellType::Currency, kValue | kStyle | kCurrency},
    {"percent", CellType::Percent, kValue | kStyle | kDecimals},
    {"date", CellType::Date, kValue | kStyle | kFormat},
    {"boolean", CellType::Boolean, kValue | kStyle},
    {"blank", CellType::Blank, kStyle},
};

}  // namespace schema_detail

// Takes a workbook's rows one by one as they are read, so that they need
// not be kept in the model. Rows go to the sink only while what they are
// rendered with is settled: the workbook's locale and the sheet's columns.
// When a key read later unsettles them (a "locale" after "sheets", a
// "columns" after "rows"), the read stops with the outcome ReadAgain: the
// caller then reads again without a sink.
class RowSink {
 public:
  // Virtual, so a sink may be destroyed through a RowSink pointer.
  virtual ~RowSink() = default;
  // The workbook's locale as rows will be rendered with it (absent: none seen).
  virtual void begin_sheets(const std::optional<std::string>& locale) = 0;
  // The rows of sheet `index` start; its columns are `columns`.
  virtual void begin_rows(size_t index, const std::vector<Column>& columns) = 0;
  // Called once per row as soon as it is read; `store` then holds that row's cells.
  virtual void row(size_t index, const Row& row, const CellStore& store) = 0;
};

// Every reader fills its output from a value of Src and returns a Status, stopping at the first
// fault; Src gives the kind, scalars, element and field walks, find_field, rewind, skip and fault,
// and the reader holds no state but the source and the sink.
template <class Src>
class SchemaReader {
 public:
  using V = typename Src::Value;

  // Without a sink, rows are kept in each Sheet; with one, they are handed to it and the Sheet's
  // rows are not filled.
  explicit SchemaReader(Src& src, RowSink* sink = nullptr) : src_(src), sink_(sink) {}

  Status read_workbook(V& v, Workbook& out) {
    // Set when the sheets key is read, so that a locale key after it is known to come too late for
    // rows already handed over.
    bool sheets_seen = false;
    return read_record(
        v, "Workbook",  //
        field("schemaVersion", [&](V& value) { return opt_text(value, out.schema_version); }),
        field("locale",
              [&](V& value) -> Status {
                SORVO_TRY(opt_text(value, out.locale));
                // Only a non-null locale ends the read: a null one matches how the rows were
                // already rendered.
                if (sink_ && sheets_seen && out.locale) return read_again();  // rows used no locale
                return {};
              }),
        required_field("sheets", [&](V& value) -> Status {
          sheets_seen = true;
          // The sink hears the locale read so far, or none when the locale key comes later or
          // never.
          if (sink_) sink_->begin_sheets(out.locale);
          return list(value, [&](V& e) -> Status {
            out.sheets.emplace_back();
            // The sheet is appended empty and read in place; its index is its position in the
            // array, which is how the sink tells sheets apart.
            return read_sheet(e, out.sheets.back(), out.sheets.size() - 1);
          });
        }));
  }

  Status read_sheet(V& v, Sheet& out, size_t index = 0) {
    // Set once this sheet's rows have gone to the sink; a columns key after that would change how
    // they render, so it ends the read.
    bool rows_to_sink = false;
    return read_record(
        v, "Sheet",  //
        required_field("name", [&](V& value) { return text(value, out.name); }),
        field("columns",
              [&](V& value) -> Status {
                if (rows_to_sink) return read_again();  // rows were rendered without these columns
                return read_columns(value, out.columns);
              }),
        field("rows",
              [&](V& value) -> Status {
                // Without a sink, rows and their cells are kept in the sheet.
                if (!sink_) return read_rows(value, out.rows, out.store);
                rows_to_sink = true;
                return rows_to_sink_of(value, out, index);
              }),
        field("merges",
              [&](V& value) {
                return list(value, [&](V& e) -> Status {
                  out.merges.emplace_back();
                  return text(e, out.merges.back());
                });
              }),
        field("freeze",
              [&](V& value) {
                // A null freeze clears the field; an object or array is read as a Freeze record.
                return opt_record(value, out.freeze, [&](V& r, Freeze& f) { return read_freeze(r, f); });
              }),
        field("outline", [&](V& value) {
          return opt_record(value, out.outline, [&](V& r, Outline& o) { return read_outline(r, o); });
        }));
  }

  Status read_rows_input(V& v, RowsInput& out) {
    // Unlike the other records, unknown keys are skipped here, so an input may carry extra keys.
    return read_record_skipping_unknown(
        v, "RowsInput",  //
        field("sheetName", [&](V& value) { return opt_text(value, out.sheet_name); }),
        field("locale", [&](V& value) { return opt_text(value, out.locale); }),
        field("columns", [&](V& value) { return read_columns(value, out.columns); }),
        field("rows", [&](V& value) { return read_rows(value, out.rows, out.store); }));
  }

  // Rows are appended to `rows`, their cells to `store`.
  Status read_rows(V& v, std::vector<Row>& rows, CellStore& store) {
    // Each row is appended before it is read, so its cells follow the cells of the rows before it
    // in `store`.
    return list(v, [&](V& e) -> Status {
      rows.emplace_back();
      return read_row(e, rows.back(), store);
    });
  }

  // A Row record: cells is required; outlineLevel, height and isTotal may be absent or null.
  Status read_row(V& v, Row& out, CellStore& store) {
    return read_record(
        v, "Row",  //
        required_field("cells",
                       [&](V& value) {
                         // A row's cells are the run of store.cells starting at its size at this
                         // point: e.g. with 10 cells stored, a row of 3 gets first_cell 10 and
                         // cell_count 3.
                         out.first_cell = static_cast<uint32_t>(store.cells.size());
                         out.cell_count = 0;
                         return list(value, [&](V& e) -> Status {
                           // A cell is pushed only once it has read whole, and the count grows
                           // with each push.
                           Cell cell;
                           SORVO_TRY(read_cell(e, cell, store));
                           store.cells.push_back(cell);
                           ++out.cell_count;
                           return {};
                         });
                       }),
        field("outlineLevel", [&](V& value) { return opt_u32(value, out.outline_level); }),
        field("height", [&](V& value) { return opt_number(value, out.height); }),
        field("isTotal", [&](V& value) { return opt_bool(value, out.is_total); }));
  }

  // An optional count such as a cell's "decimals" (null: absent).
  Status read_opt_u32(V& v, std::optional<uint32_t>& out) { return opt_u32(v, out); }

  // Record readers list fields in array-form order; a field that is absent leaves what `out`
  // already held.
  Status read_number_format(V& v, NumberFormat& out) {
    return read_record(
        v, "NumberFormat",  //
        field("decimals", [&](V& value) { return opt_u32(value, out.decimals); }),
        field("grouped", [&](V& value) { return opt_bool(value, out.grouped); }),
        field("negative",
              [&](V& value) { return opt_enum(value, "NegativeStyle", schema_detail::kNegative, out.negative); }),
        field("raw", [&](V& value) { return opt_text(value, out.raw); }));
  }

  Status read_date_format(V& v, DateFormat& out) {
    return read_record(
        v, "DateFormat",  //
        field("kind", [&](V& value) { return opt_enum(value, "DateKind", schema_detail::kDateKind, out.kind); }),
        field("raw", [&](V& value) { return opt_text(value, out.raw); }));
  }

  // code is the one required field; the others may be absent or null.
  Status read_currency_format(V& v, CurrencyFormat& out) {
    return read_record(
        v, "CurrencyFormat",  //
        required_field("code", [&](V& value) { return text(value, out.code); }),
        field("locale", [&](V& value) { return opt_text(value, out.locale); }),
        field("decimals", [&](V& value) { return opt_u32(value, out.decimals); }),
        field("negative",
              [&](V& value) { return opt_enum(value, "NegativeStyle", schema_detail::kNegative, out.negative); }),
        field("symbol", [&](V& value) { return opt_bool(value, out.symbol); }));
  }

  Status read_cell_style(V& v, CellStyle& out) {
    // Every part is optional; font, align and border are nested records, fill is text.
    return read_record(
        v, "CellStyle",  //
        field("font",
              [&](V& value) { return opt_record(value, out.font, [&](V& r, Font& f) { return read_font(r, f); }); }),
        field("fill", [&](V& value) { return opt_text(value, out.fill); }),
        field("align",
              [&](V& value) {
                return opt_record(value, out.align, [&](V& r, Align& a) { return read_align(r, a); });
              }),
        field("border", [&](V& value) {
          return opt_record(value, out.border, [&](V& r, Border& b) { return read_border(r, b); });
        }));
  }

 private:
  // Ends a read that renders rows while it reads: see RowSink.
  static Status read_again() { return make_error(ErrorCode::ReadAgain, std::string()); }

  // Hands the rows of sheet `index` to the row sink as they are read.
  Status rows_to_sink_of(V& value, Sheet& out, size_t index) {
    // The sink gets the columns read so far; a columns key after the rows then ends the read with
    // ReadAgain.
    sink_->begin_rows(index, out.columns);
    // A compile-time test for the member: JsonTextSource declares kReadsRowBatches and reads
    // batches, while JsonTapeSource has none and takes the list route below.
    if constexpr (requires { Src::kReadsRowBatches; }) {
      // A source may read the rows its own faster way; when it cannot (any
      // fault included), the whole read starts again without the sink,
      // which reports the fault where it stands.
      bool refused = false;
      // row_done hands each batch row to the sink together with the sheet's store.
      Status batched = src_.read_row_batches(value, out.store, refused,
                                             [&](const Row& row) { sink_->row(index, row, out.store); });
      if (refused) return read_again();
      // Not refused: the status of the batch read itself.
      return batched;
    }
    // The list route: each row is read into a local Row and never appended to the sheet.
    return list(value, [&](V& e) -> Status {
      Row row;
      // clear_cells runs on the sheet's store before each row, and the row goes to the sink at
      // once; no row is kept.
      out.store.clear_cells();
      SORVO_TRY(read_row(e, row, out.store));
      sink_->row(index, row, out.store);
      return {};
    });
  }

  // ---- records -----------------------------------------------------------

  Status read_columns(V& v, std::vector<Column>& out) {
    // Columns are appended in order, each filled in place by read_column.
    return list(v, [&](V& e) -> Status {
      out.emplace_back();
      return read_column(e, out.back());
    });
  }

  Status read_column(V& v, Column& out) {
    // Column has no required field, so {} or keys whose values are all null give a default Column.
    return read_record(
        v, "Column",  //
        field("key", [&](V& value) { return opt_text(value, out.key); }),
        field("width", [&](V& value) { return opt_number(value, out.width); }),
        field("outlineLevel", [&](V& value) { return opt_u32(value, out.outline_level); }),
        field("hidden", [&](V& value) { return opt_bool(value, out.hidden); }),
        field("style", [&](V& value) {
          return opt_record(value, out.style, [&](V& r, CellStyle& s) { return read_cell_style(r, s); });
        }));
  }

  // Both counts are optional u32; e.g. [1, 0] in array form sets rows 1 and cols 0.
  Status read_freeze(V& v, Freeze& out) {
    return read_record(
        v, "Freeze",  //
        field("rows", [&](V& value) { return opt_u32(value, out.rows); }),
        field("cols", [&](V& value) { return opt_u32(value, out.cols); }));
  }

  Status read_outline(V& v, Outline& out) {
    // A one-field record: its array form is [columnsCollapsed].
    return read_record(v, "Outline",
                       field("columnsCollapsed", [&](V& value) { return opt_bool(value, out.columns_collapsed); }));
  }

  Status read_font(V& v, Font& out) {
    // size takes any number kind; color and name are kept as written.
    return read_record(
        v, "Font",  //
        field("bold", [&](V& value) { return opt_bool(value, out.bold); }),
        field("italic", [&](V& value) { return opt_bool(value, out.italic); }),
        field("size", [&](V& value) { return opt_number(value, out.size); }),
        field("color", [&](V& value) { return opt_text(value, out.color); }),
        field("name", [&](V& value) { return opt_text(value, out.name); }));
  }

  Status read_align(V& v, Align& out) {
    // Each alignment is a spelling from its table, or null.
    return read_record(
        v, "Align",  //
        field("horizontal",
              [&](V& value) {
                return opt_enum(value, "HorizontalAlign", schema_detail::kHorizontal, out.horizontal);
              }),
        field("vertical",
              [&](V& value) { return opt_enum(value, "VerticalAlign", schema_detail::kVertical, out.vertical); }),
        field("wrap", [&](V& value) { return opt_bool(value, out.wrap); }));
  }

  Status read_border(V& v, Border& out) {
    // edge(side) makes one reader per border side that captures the address of that side's
    // optional, so the four rules share one body.
    auto edge = [this](std::optional<BorderEdge>& e) {
      return [this, out_edge = &e](V& value) {
        return opt_record(value, *out_edge, [&](V& r, BorderEdge& b) { return read_edge(r, b); });
      };
    };
    // e.g. {"top": {"style": "thin"}, "left": null} sets top and leaves left absent.
    return read_record(v, "Border", field("top", edge(out.top)), field("bottom", edge(out.bottom)),
                       field("left", edge(out.left)), field("right", edge(out.right)));
  }

  Status read_edge(V& v, BorderEdge& out) {
    // style must be one of the four spellings in kBorderStyle; color is free text.
    return read_record(
        v, "BorderEdge",  //
        field("style",
              [&](V& value) { return opt_enum(value, "BorderStyle", schema_detail::kBorderStyle, out.style); }),
        field("color", [&](V& value) { return opt_text(value, out.color); }));
  }

  // ---- cells -------------------------------------------------------------

  // Which fields of a cell are allowed and which were seen (CellField bits).
  struct CellFields {
    // The type string matched a variant, so `allowed` holds that variant's bits.
    bool tag_known = false;
    // A type key has been met; another one is a duplicate.
    bool type_seen = false;
    uint32_t allowed = 0;
    // Bits of fields already read, used by the duplicate and missing-field checks.
    uint32_t seen = 0;
  };

  // A cell is an object tagged by type; it is read in one pass when type comes first, and
  // otherwise in three steps: rewind, look the tag up, then walk every field.
  Status read_cell(V& v, Cell& cell, CellStore& store) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    // Anything but an object, an array included, is a type fault here: cells have no array form.
    if (kind != JsonKind::Object) return type_fault(v, "internally tagged enum Cell");

    CellFields fields;
    // Matches the tag against kCellVariants and sets the cell's type and allowed fields; a
    // non-string tag is a type fault at the tag.
    auto read_tag = [&](V& tag_value) -> Status {
      JsonKind tag_kind;
      SORVO_TRY(src_.kind(tag_value, tag_kind));
      if (tag_kind != JsonKind::String) return type_fault(tag_value, "variant identifier");
      std::string_view tag;
      SORVO_TRY(src_.get_string(tag_value, tag));
      for (const schema_detail::CellVariant& variant : schema_detail::kCellVariants) {
        if (variant.text == tag) {
          cell.type = variant.type;
          fields.allowed = variant.fields;
          fields.tag_known = true;
          return {};
        }
      }
      // With seven variants the fault reads unknown variant `x`, expected one of `string`,
      // `number`, and so on.
      return src_.fault(unknown_variant(tag, schema_detail::kCellVariants));
    };

    // Usually "type" comes first: then one pass reads the whole cell. When
    // it does not, the tag is looked up first and the object read again.
    Status first_pass = src_.each_field(v, [&](std::string_view key, V& value) -> Status {
      // Once the tag is known, every later key goes to cell_field.
      if (fields.tag_known) return cell_field(key, value, cell, store, fields);
      // TypeNotFirst stops the first pass at its first key and is caught just below; it never
      // leaves read_cell.
      if (!key_is(key, "type")) return make_error(ErrorCode::TypeNotFirst, std::string());
      fields.type_seen = true;
      return read_tag(value);
    });
    if (first_pass.failed() && first_pass.error().code == ErrorCode::TypeNotFirst) {
      // The first pass has already begun the object; rewind takes it back to the start so the
      // lookup and the second walk see every key.
      SORVO_TRY(src_.rewind(v));
      bool found = false;
      // read_tag runs on the type value wherever it stands; a non-string or unknown tag faults
      // there.
      SORVO_TRY(src_.find_field(v, "type", found, read_tag));
      if (!found) return src_.fault("missing field `type`");
      // In this walk the type key itself reaches cell_field, which marks it seen and skips it, so
      // a second type key is a duplicate.
      SORVO_TRY(src_.each_field(
          v, [&](std::string_view key, V& value) { return cell_field(key, value, cell, store, fields); }));
    } else {
      SORVO_TRY(first_pass);
      // An empty object ends up here with no tag: e.g. {} faults with missing field `type`.
      if (!fields.tag_known) return src_.fault("missing field `type`");
    }
    using schema_detail::kCurrency, schema_detail::kValue;
    // Checked after the last key: e.g. {"type": "number"} faults with missing field `value`, while
    // {"type": "blank"} needs none.
    if ((fields.allowed & kValue) && !(fields.seen & kValue)) return src_.fault("missing field `value`");
    if ((fields.allowed & kCurrency) && !(fields.seen & kCurrency)) return src_.fault("missing field `currency`");
    store.settle_date_text(cell);
    return {};
  }

  // Reads one field of a cell whose variant is known. A field the variant
  // does not take is skipped.
  Status cell_field(std::string_view key, V& value, Cell& cell, CellStore& store, CellFields& fields) {
    using namespace schema_detail;
    // The tag was already read; here the key is only counted.
    if (key_is(key, "type")) {
      if (fields.type_seen) return src_.fault("duplicate field `type`");
      fields.type_seen = true;
      return src_.skip(value);
    }
    // Each known field is read at most once, and only when the variant takes it; see
    // cell_field_once.
    if (key_is(key, "value")) {
      return cell_field_once(kValue, key, value, fields, [&] { return read_cell_value(value, cell, store); });
    }
    if (key_is(key, "style")) {
      return cell_field_once(kStyle, key, value, fields, [&]() -> Status {
        // A null style leaves the cell without kHasStyle; otherwise the style is added to the
        // store and the cell holds what add_style returns.
        std::optional<CellStyle> style;
        SORVO_TRY(opt_record(value, style, [&](V& r, CellStyle& s) { return read_cell_style(r, s); }));
        if (style) {
          cell.style = store.add_style(*style);
          cell.flags |= Cell::kHasStyle;
        }
        return {};
      });
    }
    if (key_is(key, "format")) {
      return cell_field_once(kFormat, key, value, fields, [&] {
        // Only number and date cells take format, so any other type reaching here is a date.
        if (cell.type == CellType::Number) {
          return cell_format<NumberFormat>(
              value, cell, [&](V& r, NumberFormat& f) { return read_number_format(r, f); },
              [&](const NumberFormat& f) { return store.add_number_format(f); });
        }
        return cell_format<DateFormat>(
            value, cell, [&](V& r, DateFormat& f) { return read_date_format(r, f); },
            [&](const DateFormat& f) { return store.add_date_format(f); });
      });
    }
    if (key_is(key, "currency")) {
      return cell_field_once(kCurrency, key, value, fields, [&]() -> Status {
        CurrencyFormat currency;
        SORVO_TRY(read_currency_format(value, currency));
        // cell.format holds what add_currency returns; no flag is set, since currency is required
        // for every currency cell.
        cell.format = store.add_currency(currency);
        return {};
      });
    }
    if (key_is(key, "decimals")) {
      return cell_field_once(kDecimals, key, value, fields, [&]() -> Status {
        std::optional<uint32_t> decimals;
        SORVO_TRY(opt_u32(value, decimals));
        if (decimals) {
          // The count itself goes into cell.format, marked by kHasFormat; e.g. "decimals": 2
          // stores 2, and null stores nothing.
          cell.format = *decimals;
          cell.flags |= Cell::kHasFormat;
        }
        return {};
      });
    }
    // Unlike read_record, a cell skips keys it does not know instead of faulting.
    return src_.skip(value);  // not a cell field
  }

  // Reads cell field `bit` with read() when the variant takes it; a second
  // one is a fault.
  template <class Read>
  Status cell_field_once(uint32_t bit, std::string_view key, V& value, CellFields& fields, Read&& read) {
    // e.g. format on a string cell, or value on a blank one, is skipped.
    if ((bit & fields.allowed) == 0) return src_.skip(value);  // not a field of this variant
    // e.g. two value keys fault at the second with duplicate field `value`.
    if (fields.seen & bit) return src_.fault("duplicate field `" + std::string(key) + "`");
    fields.seen |= bit;
    return read();
  }

  // Reads an optional format record and points the cell at its interned copy.
  template <class Format, class Read, class Intern>
  Status cell_format(V& value, Cell& cell, Read&& read, Intern&& intern) {
    // null gives no format and no flag; a record is interned and the cell holds what intern
    // returns.
    std::optional<Format> format;
    SORVO_TRY(opt_record(value, format, read));
    if (format) {
      cell.format = intern(*format);
      cell.flags |= Cell::kHasFormat;
    }
    return {};
  }

  // Reads value by the cell's type: a string is stored as text, number and percent as double,
  // currency as integer minor units, boolean as bool, date as a number or a text.
  Status read_cell_value(V& v, Cell& cell, CellStore& store) {
    switch (cell.type) {
      case CellType::String: {
        std::string_view s;
        SORVO_TRY(string_view_of(v, s));
        return store_text(cell, s, store);
      }
      case CellType::Number:
      case CellType::Percent: return number(v, cell.number);
      // Currency takes an integer only: e.g. 12.5 faults with invalid type: floating point `12.5`,
      // expected i64.
      case CellType::Currency: return i64(v, cell.minor_units);
      case CellType::Boolean: return boolean(v, cell.boolean);
      case CellType::Date: {
        JsonKind kind;
        SORVO_TRY(src_.kind(v, kind));
        // A date value is a number or a text; a text also sets kDateText.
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
    // uint32_t's maximum bounds a stored text: 4 GiB less one byte.
    if (s.size() > std::numeric_limits<uint32_t>::max()) return src_.fault("string longer than 4 GiB");
    store.set_text(cell, s);
    return {};
  }

  // ---- generic record reading ---------------------------------------------

  // Reads record `name` from an object (or its array form) with `rules`,
  // one per field (see record_fields.h). An unknown key is a fault.
  template <class... Rules>
  Status read_record(V& v, std::string_view name, Rules... rules) {
    // Rule order matters: it sets the array form's positions and the order of names in faults.
    return read_fields(v, name, false, rules...);
  }

  // The same, skipping unknown keys.
  template <class... Rules>
  Status read_record_skipping_unknown(V& v, std::string_view name, Rules... rules) {
    // Used for RowsInput; unknown keys go to the source's skip.
    return read_fields(v, name, true, rules...);
  }

  // A record is read as an object by key, or as an array by position in rule order; any other kind
  // is a type fault.
  template <class... Rules>
  Status read_fields(V& v, std::string_view name, bool ignore_unknown, Rules&... rules) {
    constexpr size_t field_count = sizeof...(Rules);
    // Bit i is set when rule i is required: e.g. Sheet's mask is 1, for name alone.
    constexpr uint32_t required = required_fields<Rules...>();
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Object) {
      // Bit i is set once rule i's key has been read.
      uint32_t seen = 0;
      SORVO_TRY(src_.each_field(v, [&](std::string_view key, V& value) -> Status {
        auto unknown = [&]() -> Status {
          if (ignore_unknown) return src_.skip(value);
          // The expected list names every field in rule order.
          const std::string_view names[] = {rules.name()...};
          return src_.fault(schema_detail::unknown_field_message(key, names));
        };
        // The first rule has bit 1; read_keyed shifts it left for each rule passed over.
        return read_keyed(key, value, seen, 1, unknown, rules...);
      }));
      // Missing fields are reported after the last key, the first in rule order: e.g. a Row object
      // without cells faults with missing field `cells`.
      const uint32_t missing = required & ~seen;
      if (missing != 0) {
        const std::string_view names[] = {rules.name()...};
        size_t i = 0;
        while (!(missing & (1u << i))) ++i;
        return src_.fault("missing field `" + std::string(names[i]) + "`");
      }
      return {};
    }
    if (kind == JsonKind::Array) {
      // Element i is read with rule i; required flags play no part here, but every field must be
      // present.
      size_t count = 0;
      bool too_long = false;
      SORVO_TRY(src_.each_element(v, [&](V& e) -> Status {
        const size_t i = count++;
        // Extra elements are still skipped, so the whole array is walked and its length counted
        // before the fault.
        if (i >= field_count) {
          too_long = true;
          return src_.skip(e);
        }
        return read_nth(i, e, rules...);
      }));
      if (too_long) {
        // e.g. [1, 2, 3] read as a Freeze faults with invalid length 3, expected fewer elements in
        // array.
        return src_.fault("invalid length " + std::to_string(count) + ", expected fewer elements in array");
      }
      if (count < field_count) {
        // e.g. [1] read as a Freeze faults with invalid length 1, expected struct Freeze with 2
        // elements.
        return src_.fault("invalid length " + std::to_string(count) + ", expected struct " + std::string(name) +
                          " with " + std::to_string(field_count) + " elements");
      }
      return {};
    }
    // A string, number, boolean or null where a record should be, e.g. invalid type: null,
    // expected struct Sheet.
    return type_fault(v, "struct " + std::string(name));
  }

  // Reads the value of `key` with the first rule that matches it (`bit`
  // is the seen-bit of `rule`), or with unknown() when none does.
  template <class Unknown, class Rule, class... Rest>
  Status read_keyed(std::string_view key, V& value, uint32_t& seen, uint32_t bit, Unknown& unknown, Rule& rule,
                    Rest&... rest) {
    // A repeated key faults at its second occurrence, before its value is read.
    if (rule.matches(key)) {
      if (seen & bit) return src_.fault("duplicate field `" + std::string(key) + "`");
      seen |= bit;
      return rule.read(value);
    }
    // The rule list unrolls at compile time; with no rule left, the key is unknown.
    if constexpr (sizeof...(Rest) > 0) {
      return read_keyed(key, value, seen, bit << 1, unknown, rest...);
    } else {
      return unknown();
    }
  }

  // Reads the array-form element `i` with the i-th rule.
  template <class Rule, class... Rest>
  Status read_nth(size_t i, V& e, Rule& rule, Rest&... rest) {
    // Rule i is found by counting i down through the rules.
    if (i == 0) return rule.read(e);
    if constexpr (sizeof...(Rest) > 0) {
      return read_nth(i - 1, e, rest...);
    } else {
      return src_.skip(e);
    }
  }

  // null resets out; any other value emplaces a default T and read fills it, type faults included.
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

  // Anything but an array faults with expected a sequence.
  template <class F>
  Status list(V& v, F&& read_element) {
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Array) return type_fault(v, "a sequence");
    return src_.each_element(v, read_element);
  }

  // ---- scalars -------------------------------------------------------------

  Status string_view_of(V& v, std::string_view& out) {
    // get_string is reached only for a string; other kinds fault here, naming the kind found.
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::String) return type_fault(v, "a string");
    return src_.get_string(v, out);
  }

  Status text(V& v, std::string& out) {
    std::string_view s;
    SORVO_TRY(string_view_of(v, s));
    // The view may point into the source's text, so it is copied.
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
    // null resets out; any other value is read as required text.
    out.emplace();
    return text(v, *out);
  }

  Status boolean(V& v, bool& out) {
    // Only true or false; e.g. 1 faults with invalid type: integer `1`, expected a boolean.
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
    // Any number kind reads, converted by as_double; other kinds fault with expected f64.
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
    // A number that is a Float faults even when integral, and an integer outside [lo, hi] faults
    // with its value.
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind != JsonKind::Number) return type_fault(v, type);
    SORVO_TRY(src_.get_number(v, n));
    std::string found;
    switch (n.kind) {
      case JsonNumber::Kind::Float: {
        // e.g. 3.0 for a u32 gives invalid type: floating point `3.0`, expected u32.
        describe_number(found, n);
        return src_.fault("invalid type: " + found + ", expected " + std::string(type));
      }
      case JsonNumber::Kind::Int:
        // A negative Int meets only the lo test and a non-negative one only the hi test, so hi
        // needs no signed compare: e.g. -1 against u32 fails lo.
        if (n.i >= lo && (n.i < 0 || static_cast<uint64_t>(n.i) <= hi)) return {};
        break;
      case JsonNumber::Kind::UInt:
        // e.g. 9223372036854775808 arrives as UInt, fails i64's hi and faults with invalid value:
        // integer `9223372036854775808`, expected i64.
        if (n.u <= hi) return {};
        break;
    }
    describe_number(found, n);
    return src_.fault("invalid value: " + found + ", expected " + std::string(type));
  }

  Status i64(V& v, int64_t& out) {
    JsonNumber n;
    SORVO_TRY(integer(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64", n));
    // A UInt passed the range check only up to INT64_MAX, so the cast keeps its value.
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
    // An Int passed only from 0 and a UInt only up to UINT32_MAX, so either fits in 32 bits.
    out = static_cast<uint32_t>(n.kind == JsonNumber::Kind::Int ? static_cast<uint64_t>(n.i) : n.u);
    return {};
  }

  // An enumeration: one of `spellings`, or an object {"spelling": null}.
  template <class E, size_t N>
  Status opt_enum(V& v, std::string_view name, const Spelling<E> (&spellings)[N], std::optional<E>& out) {
    // Accepts a spelling such as "thin" or a one-key object such as {"thin": null}; null clears
    // out.
    JsonKind kind;
    SORVO_TRY(src_.kind(v, kind));
    if (kind == JsonKind::Null) {
      out.reset();
      return {};
    }
    auto pick = [&](std::string_view s) -> Status {
      for (const Spelling<E>& spelling : spellings) {
        if (spelling.text == s) {
          out = spelling.value;
          return {};
        }
      }
      return src_.fault(unknown_variant(s, spellings));
    };
    if (kind == JsonKind::String) {
      std::string_view s;
      SORVO_TRY(src_.get_string(v, s));
      return pick(s);
    }
    if (kind == JsonKind::Object) {
      // A second key faults at itself; an empty object faults after the walk.
      size_t keys = 0;
      // Each key is matched as a spelling before its value is checked.
      SORVO_TRY(src_.each_field(v, [&](std::string_view key, V& value) -> Status {
        if (++keys > 1) return src_.fault("invalid type: map, expected enum " + std::string(name));
        SORVO_TRY(pick(key));
        JsonKind value_kind;
        SORVO_TRY(src_.kind(value, value_kind));
        // The key must name a unit variant: {"thin": 1} faults with expected unit variant.
        if (value_kind != JsonKind::Null) return type_fault(value, "unit variant");
        return src_.skip(value);
      }));
      if (keys == 0) return src_.fault("invalid type: map, expected enum " + std::string(name));
      return {};
    }
    // e.g. 5 for a BorderStyle gives invalid type: integer `5`, expected enum BorderStyle.
    return type_fault(v, "enum " + std::string(name));
  }

  // "invalid type: {found}, expected {expected}", naming the value found.
  Status type_fault(V& v, std::string_view expected) {
    // The scalar is read only to name it in the message; a fault while reading it is returned
    // instead.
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

  // "unknown variant ..." naming the spellings (`text`) of a table.
  template <class Entry, size_t N>
  static std::string unknown_variant(std::string_view found, const Entry (&table)[N]) {
    // The table's texts in order; N is the table's size, known at compile time.
    std::string_view names[N];
    for (size_t i = 0; i < N; ++i) names[i] = table[i].text;
    return schema_detail::unknown_variant_message(found, names);
  }

  // Held by reference: the source must outlive the reader.
  Src& src_;
  RowSink* sink_ = nullptr;
};

}  // namespace sorvo
