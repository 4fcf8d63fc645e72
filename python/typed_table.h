// The typed-table path: column type specs and rows of bare Python scalars
// become cells directly, without per-cell dicts or JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/workbook.h"
#include "python/py_ref.h"

namespace sorvo::py {

struct ColumnKind {
  CellType type;
  std::string_view name;  // the spec's "type"
  bool has_format = false;
  uint32_t format = 0;  // index in the table's CellStore, or percent decimals
  // Date columns: the last date text and the cell it settled to, since a
  // column often repeats the same date row after row.
  std::string last_date_text;
  Cell last_date_cell;
  bool has_last_date = false;
};

// Reads the specs from the iterable `columns`, interning their formats in
// `store`. Returns false with a Python exception set (SorvoXlsxError for a
// spec fault, naming columns[i] when its payload cannot be read; the host's
// exception otherwise).
bool read_column_kinds(PyObject* columns, CellStore& store, std::vector<ColumnKind>& kinds);

// Reads one spec object into `kind`, as read_column_kinds does for each;
// `where` names it in messages ("columns[2]", "columns[\"amount\"]").
bool read_column_kind(PyObject* spec, std::string_view where, CellStore& store, ColumnKind& kind);

// Converts row `index` of a table (its values fetched by position) into cells
// appended to `store.cells`. A row must hold one value per column, each of
// its column's kind. Returns false with the exception set: SorvoXlsxError for
// a row of the wrong length or a value no cell can hold, TypeError (or
// OverflowError) for a value of the wrong type, each naming rows[r][c]; an
// exception raised by the row's own code passes unchanged.
bool convert_table_row(PyObject* row, size_t index, std::vector<ColumnKind>& kinds, CellStore& store);

}  // namespace sorvo::py
