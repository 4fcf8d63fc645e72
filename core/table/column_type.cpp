/*
 * Maps a column spec's "type" text to a CellType and builds the SchemaViolation errors that
 * read_column_type returns. The place helpers name a column by its position or by its name.
 */
#include "core/table/column_type.h"

#include "core/unicode/quoted_text.h"

namespace sorvo {

namespace {

// kTypeNames and kTypes are parallel: the name at position i spells the type at position i.
constexpr std::string_view kTypeNames[] = {"string", "boolean", "number", "currency", "percent", "date"};
constexpr CellType kTypes[] = {CellType::String,   CellType::Boolean, CellType::Number,
                               CellType::Currency, CellType::Percent, CellType::Date};

SorvoXlsxError column_fault(std::string message) { return make_error(ErrorCode::SchemaViolation, std::move(message)); }

}  // namespace

std::string column_place(size_t index) { return "columns[" + std::to_string(index) + "]"; }

std::string column_place(std::string_view column_name) { return "columns[" + quoted(column_name) + "]"; }

namespace table_detail {

// The match is exact and case-sensitive. `spelling` points into the static name array, so it stays
// valid after `name` is gone.
std::optional<CellType> column_type(std::string_view name, std::string_view& spelling) {
  for (size_t i = 0; i < std::size(kTypeNames); ++i) {
    if (kTypeNames[i] == name) {
      spelling = kTypeNames[i];
      return kTypes[i];
    }
  }
  return std::nullopt;
}

SorvoXlsxError unknown_column_type(std::string_view name) {
  std::string message = "unknown column type ";
  append_quoted(message, name);
  return column_fault(std::move(message));
}

SorvoXlsxError missing_type() { return column_fault("column spec needs a 'type'"); }

SorvoXlsxError missing_currency() { return column_fault("currency column needs a 'currency' spec"); }

// Example: where "columns[2]", key "format" and message m give columns[2]["format"]: m. The key is
// inserted raw, without append_quoted.
SorvoXlsxError field_fault(std::string_view where, std::string_view key, const SorvoXlsxError& error) {
  return column_fault(std::string(where) + "[\"" + std::string(key) + "\"]: " + error.message);
}

}  // namespace table_detail

}  // namespace sorvo
