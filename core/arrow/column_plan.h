// How each column of an Arrow table becomes cells: the cell kind its type
// calls for (or the caller's override asks for), checked once per table
// before any row is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/arrow/arrow_type.h"
#include "core/arrow/c_data_interface.h"
#include "core/arrow/time_zone.h"
#include "core/base/errors.h"
#include "core/model/workbook.h"
#include "core/style/number_format.h"
#include "core/worksheet/cell_writer.h"

namespace sorvo::arrow {

// A caller's override of a column's cell type, in the terms of write_table's
// column types, for the column at `position` or, when `by_name`, the column
// named `name`.
struct ColumnOverride {
  bool by_name = false;
  uint32_t position = 0;
  bool keep_inferred = false;  // a positional entry that keeps the inferred type
  std::string name;
  // The cell a typed-table column would start from (TableColumn::cell):
  // its type, format flag and format index into the overrides' CellStore.
  Cell cell;
};

// What a column's non-null values are written as.
enum class CellWrite : uint8_t {
  Blank,       // a column of the null type
  Boolean,
  Text,        // strings (and binary asked for as strings)
  DateText,    // strings asked for as dates: serials when they read as dates, text otherwise
  Number,      // numbers, with the column's number, percent or date format
  Currency,    // integers as minor units, other numbers as amounts
  Serial,      // dates, timestamps and times as date serials, durations as days
  NumberText,  // numbers asked for as strings, with every digit
};

struct ColumnPlan {
  std::string name;
  ArrowType type;
  CellWrite write = CellWrite::Blank;
  ZoneOffsets* zone = nullptr;             // timestamps of a zone
  double minor_unit_divisor = 1;           // Currency: integers are minor units of this many
  // The number format of value cells: the override's, or the type's default.
  const Cell* override_cell = nullptr;  // the override's cell, when one applies
  NumFmtRef default_format;             // without an override
  // The column's cells in the open sheet, their styles settled before the
  // first row: value cells, and text or blank cells (General).
  ColumnCellAt value_at;
  ColumnCellAt general_at;
};

// Plans every field of `schema` (a struct of the table's columns, or any
// other type as a table of one column). Fails with "SchemaViolation" for a
// type without a cell kind and no override, an override its type cannot take, an override
// naming no column or more overrides than columns, or a time zone that neither
// is a fixed offset nor has a file in `files`.
Result<std::vector<ColumnPlan>> plan_columns(const ArrowSchema& schema, const std::vector<ColumnOverride>& overrides,
                                             TimeZones& zones, ZoneFiles* files);

// The fields of `schema` as columns: its children for a struct, itself otherwise.
int64_t column_count(const ArrowSchema& schema);
const ArrowSchema* column_schema(const ArrowSchema& schema, int64_t index);

}  // namespace sorvo::arrow
