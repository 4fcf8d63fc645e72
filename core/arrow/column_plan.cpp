/*
 * Decides how each column of an Arrow schema is written as cells. match_overrides first pairs each
 * `columns` entry with its column by position or name. plan_columns then reads each field's type
 * and picks a CellWrite, either from the type alone (default_write, which also sets the default
 * format for dates, timestamps and times) or from the override's cell type (override_write). A
 * struct schema without a dictionary is a table whose children are the columns; any other schema
 * is a single column. Timestamp columns with a time zone get their zone offsets from `zones`. The
 * first failure stops planning.
 */
#include "core/arrow/column_plan.h"

#include <string_view>

#include "core/arrow/decimal_text.h"
#include "core/unicode/quoted_text.h"

namespace sorvo::arrow {

namespace {

// The names of write_table's column types, by cell type.
std::string_view override_type_name(CellType type) {
  switch (type) {
    case CellType::String: return "string";
    case CellType::Boolean: return "boolean";
    case CellType::Number: return "number";
    case CellType::Currency: return "currency";
    case CellType::Percent: return "percent";
    case CellType::Date: return "date";
    // Any other cell type is named "blank".
    default: return "blank";
  }
}

std::string column_label(std::string_view name) { return "column " + quoted(name); }

SorvoXlsxError no_cell_type(const ColumnPlan& plan, const ArrowSchema& field) {
  std::string message = column_label(plan.name) + ": the Arrow type " + type_name(field) + " has no cell type";
  // The message adds a hint for the two type families that can be written only through an
  // override.
  if (plan.type.meaning == Meaning::Duration) {
    message += "; give the column the type \"number\" in `columns` to write it as days";
  } else if (plan.type.is_binary()) {
    message += "; give the column the type \"string\" in `columns` to write it as UTF-8 text";
  }
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

bool is_numeric(const ArrowType& t) {
  // Only Plain meaning counts, so an integer or float layout that carries a temporal meaning is
  // not numeric here.
  return t.meaning == Meaning::Plain && (t.is_integer() || t.is_float() || t.layout == Layout::Decimal);
}

bool usable(const ArrowType& t) {
  if (t.layout == Layout::Unsupported) return false;
  if (t.layout == Layout::Decimal) return t.scale >= -kMaxDecimalScale && t.scale <= kMaxDecimalScale;
  return true;
}

// The cell kind a type is written as without an override; false when it has none.
bool default_write(ColumnPlan& plan) {
  const ArrowType& t = plan.type;
  if (!usable(t)) return false;
  if (t.layout == Layout::Null) {
    plan.write = CellWrite::Blank;
  } else if (t.layout == Layout::Boolean) {
    plan.write = CellWrite::Boolean;
  } else if (is_numeric(t)) {
    plan.write = CellWrite::Number;
  } else if (t.is_text()) {
    plan.write = CellWrite::Text;
  } else if (t.meaning == Meaning::Date32 || t.meaning == Meaning::Date64) {
    plan.write = CellWrite::Serial;
    plan.default_format = date_choice(nullptr);
  } else if (t.meaning == Meaning::Timestamp) {
    static const DateFormat datetime{DateKind::DateTime, std::nullopt};
    plan.write = CellWrite::Serial;
    plan.default_format = date_choice(&datetime);
  } else if (t.meaning == Meaning::Time) {
    plan.write = CellWrite::Serial;
    plan.default_format = NumFmtRef::builtin_id(21);  // h:mm:ss
  } else {
    return false;  // durations and binary: only through an override
  }
  return true;
}

// The cell kind an override asks of a type; false when the type cannot take it.
bool override_write(ColumnPlan& plan, CellType asked) {
  const ArrowType& t = plan.type;
  if (!usable(t)) return false;
  if (t.layout == Layout::Null) {
    // A null column takes any override and is written blank.
    plan.write = CellWrite::Blank;
    return true;
  }
  const bool numeric = is_numeric(t);
  const bool temporal = t.meaning != Meaning::Plain;
  switch (asked) {
    case CellType::String:
      // A numeric column asked for strings gets NumberText rather than Text.
      if (t.is_text() || t.is_binary()) plan.write = CellWrite::Text;
      else if (numeric) plan.write = CellWrite::NumberText;
      else return false;
      return true;
    case CellType::Boolean:
      plan.write = CellWrite::Boolean;
      return t.layout == Layout::Boolean;
    case CellType::Number:
      // Booleans may be written as numbers; temporal types are written as their serials.
      if (numeric || t.layout == Layout::Boolean) plan.write = CellWrite::Number;
      else if (temporal) plan.write = CellWrite::Serial;
      else return false;
      return true;
    case CellType::Currency:
      plan.write = CellWrite::Currency;
      return numeric;
    case CellType::Percent:
      // Percent uses the same Number write as Number; nothing here sets its format.
      plan.write = CellWrite::Number;
      return numeric;
    case CellType::Date:
      if (numeric) plan.write = CellWrite::Number;
      else if (temporal) plan.write = CellWrite::Serial;
      else if (t.is_text()) plan.write = CellWrite::DateText;
      else return false;
      return true;
    default:
      return false;
  }
}

// Which override applies to each column (null: none), checking that every override
// names a column.
Result<std::vector<const ColumnOverride*>> match_overrides(const ArrowSchema& schema,
                                                           const std::vector<ColumnOverride>& overrides) {
  const int64_t count = column_count(schema);
  std::vector<const ColumnOverride*> chosen(static_cast<size_t>(count), nullptr);
  for (const ColumnOverride& given : overrides) {
    if (!given.by_name) {
      // A position past the last column is refused with the column count, e.g. position 5 when the
      // table has 3 columns.
      if (given.position >= count) {
        return make_error(ErrorCode::SchemaViolation, "columns has an entry at position " +
                                                          std::to_string(given.position) + ", but the table has " +
                                                          std::to_string(count) + " column" +
                                                          (count == 1 ? "" : "s"));
      }
      // keep_inferred entries are checked but choose nothing, so the column keeps its default
      // write. A later entry for the same column replaces an earlier one.
      if (!given.keep_inferred) chosen[given.position] = &given;
      continue;
    }
    bool found = false;
    // Every field carrying the name takes the override, so columns with duplicate names share it.
    for (int64_t i = 0; i < count; ++i) {
      const ArrowSchema* field = column_schema(schema, i);
      if (field != nullptr && field->name != nullptr && given.name == field->name) {
        if (!given.keep_inferred) chosen[static_cast<size_t>(i)] = &given;
        found = true;
      }
    }
    if (!found) {
      return make_error(ErrorCode::SchemaViolation,
                        "columns names " + quoted(given.name) + ", which is not a column of the table");
    }
  }
  return chosen;
}

}  // namespace

int64_t column_count(const ArrowSchema& schema) {
  // A null format reads as empty, so that schema counts as a single column.
  const std::string_view format = schema.format != nullptr ? schema.format : "";
  return format == "+s" && schema.dictionary == nullptr ? schema.n_children : 1;
}

const ArrowSchema* column_schema(const ArrowSchema& schema, int64_t index) {
  const std::string_view format = schema.format != nullptr ? schema.format : "";
  // A schema that is not a plain struct is its own only column, at index 0.
  if (format != "+s" || schema.dictionary != nullptr) return index == 0 ? &schema : nullptr;
  // A missing children array or an index out of range gives null, which plan_columns reports as a
  // missing field.
  if (schema.children == nullptr || index < 0 || index >= schema.n_children) return nullptr;
  return schema.children[index];
}

Result<std::vector<ColumnPlan>> plan_columns(const ArrowSchema& schema, const std::vector<ColumnOverride>& overrides,
                                             TimeZones& zones, ZoneFiles* files) {
  // Overrides are matched before any column is planned, so an entry naming no column fails first.
  Result<std::vector<const ColumnOverride*>> chosen = match_overrides(schema, overrides);
  if (chosen.failed()) return std::move(chosen).error();
  const int64_t count = column_count(schema);
  std::vector<ColumnPlan> plans(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const ArrowSchema* field = column_schema(schema, i);
    if (field == nullptr || field->format == nullptr) {
      return make_error(ErrorCode::SchemaViolation, "the Arrow schema lacks its field " + std::to_string(i));
    }
    ColumnPlan& plan = plans[static_cast<size_t>(i)];
    plan.name = field->name != nullptr ? field->name : "";
    plan.type = read_type(*field);
    const ColumnOverride* given = chosen.value()[static_cast<size_t>(i)];
    if (given == nullptr) {
      if (!default_write(plan)) return no_cell_type(plan, *field);
    } else {
      plan.override_cell = &given->cell;
      if (!override_write(plan, given->cell.type)) {
        // An unusable type gets the same message as without an override; a usable one is told
        // which cell type it cannot take.
        if (!usable(plan.type)) return no_cell_type(plan, *field);
        return make_error(ErrorCode::SchemaViolation, column_label(plan.name) + ": " + type_name(*field) +
                                                          " cannot be written as " +
                                                          quoted(override_type_name(given->cell.type)));
      }
    }
    // Only a timestamp written as a serial and carrying a zone looks that zone up; other columns
    // need no offsets.
    if (plan.write == CellWrite::Serial && plan.type.meaning == Meaning::Timestamp && !plan.type.time_zone.empty()) {
      Result<ZoneOffsets*> zone = zones.get(plan.type.time_zone, files);
      if (zone.failed()) {
        // A pending Python exception and exhausted memory are no fault of the column.
        const ErrorCode code = zone.error().code;
        // Every other zone failure becomes a SchemaViolation labelled with the column.
        if (code == ErrorCode::HostException || code == ErrorCode::OutOfMemory) return std::move(zone).error();
        return make_error(ErrorCode::SchemaViolation, column_label(plan.name) + ": " + zone.error().message);
      }
      plan.zone = zone.value();
    }
  }
  return plans;
}

}  // namespace sorvo::arrow
