// A typed table's column types: {"type": ..., and the fields that type takes}.
// write_table's columns and write_arrow's column overrides are both read
// here, from whatever the host language hands over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/schema_reader.h"
#include "core/model/workbook.h"

namespace sorvo {

// The last date text of a date column that read as a date, and its serial:
// a column often repeats the same date row after row.
struct DateTextMemo {
  std::string text;
  double serial = 0;
  bool held = false;  // whether `text` and `serial` hold a date
};

struct TableColumn {
  std::string_view name;  // the "type" as messages name it
  // What every non-null cell of the column starts as: its type, and its
  // format index (into the table's CellStore; the decimals of a percent)
  // with the flag that marks an option given. A currency's format is always
  // there and carries no flag.
  Cell cell;
  DateTextMemo dates;
};

// Where a column stands in messages: columns[2], or columns["amount"] when
// given by column name.
std::string column_place(size_t index);
std::string column_place(std::string_view column_name);

namespace table_detail {

// The column type spelled `name`, or nothing; its spelling (static text) goes to `spelling`.
std::optional<CellType> column_type(std::string_view name, std::string_view& spelling);
SorvoXlsxError unknown_column_type(std::string_view name);
SorvoXlsxError missing_type();
SorvoXlsxError missing_currency();
// "{where}["{key}"]: {message}": a fault of one field's value.
SorvoXlsxError field_fault(std::string_view where, std::string_view key, const SorvoXlsxError& error);

}  // namespace table_detail

// Reads one column type into `out`, interning its formats in `store`. `Fields`
// is the host's view of the column's object:
//
//   using Source = a JSON source (json_source.h) the fields' values are read from
//   Source& source()
//   Status find(const char* key, Source::Value& out, bool& found)
//          looks a field up; found is false when the object has none. The value
//          stays valid until the next find.
//   Status type_text(Source::Value&, std::string_view& out)
//          the "type" as text, or the host's fault for a value that is none
//   bool is_null(Source::Value&)       the host's null (an absent option)
//
// Fails with "SchemaViolation": an object without a type or of an unknown type,
// a currency column without its currency, or a field whose value the schema
// does not take (named as `where`["field"], a currency's fault as it is).
template <class Fields>
Status read_column_type(Fields& fields, std::string_view where, CellStore& store, TableColumn& out) {
  using Source = typename Fields::Source;
  using V = typename Source::Value;
  V value{};
  bool found = false;
  SORVO_TRY(fields.find("type", value, found));
  if (!found) return table_detail::missing_type();
  std::string_view name;
  SORVO_TRY(fields.type_text(value, name));
  const std::optional<CellType> type = table_detail::column_type(name, out.name);
  if (!type) return table_detail::unknown_column_type(name);
  out.cell = Cell();
  out.cell.type = *type;

  SchemaReader<Source> reader(fields.source());
  switch (*type) {
    case CellType::Number:
    case CellType::Date: {
      // Absent or null: no format. Anything else must read as a cell's format does.
      SORVO_TRY(fields.find("format", value, found));
      if (!found || fields.is_null(value)) return {};
      Status status;
      if (*type == CellType::Number) {
        NumberFormat format;
        status = reader.read_number_format(value, format);
        if (!status.failed()) out.cell.format = store.add_number_format(format);
      } else {
        DateFormat format;
        status = reader.read_date_format(value, format);
        if (!status.failed()) out.cell.format = store.add_date_format(format);
      }
      if (status.failed()) return table_detail::field_fault(where, "format", status.error());
      out.cell.flags |= Cell::kHasFormat;
      return {};
    }
    case CellType::Percent: {
      SORVO_TRY(fields.find("decimals", value, found));
      if (!found) return {};
      std::optional<uint32_t> decimals;
      Status status = reader.read_opt_u32(value, decimals);
      if (status.failed()) return table_detail::field_fault(where, "decimals", status.error());
      if (decimals) {
        out.cell.format = *decimals;
        out.cell.flags |= Cell::kHasFormat;
      }
      return {};
    }
    case CellType::Currency: {
      SORVO_TRY(fields.find("currency", value, found));
      if (!found) return table_detail::missing_currency();
      CurrencyFormat format;
      SORVO_TRY(reader.read_currency_format(value, format));
      out.cell.format = store.add_currency(format);
      return {};
    }
    default: return {};
  }
}

}  // namespace sorvo
