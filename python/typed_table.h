// The typed-table path: column type specs and rows of bare Python scalars
// become cells directly, without per-cell dicts or JSON.
#pragma once

#include <string>
#include <vector>

#include "core/model/workbook.h"
#include "python/py_ref.h"

namespace sorvo::py {

struct ColumnKind {
  CellType type;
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
// spec fault, the host's exception otherwise).
bool read_column_kinds(PyObject* columns, CellStore& store, std::vector<ColumnKind>& kinds);

// Reads one spec object into `kind`, as read_column_kinds does for each.
bool read_column_kind(PyObject* spec, CellStore& store, ColumnKind& kind);

// Converts one row (indexed by position) into cells appended to
// `store.cells`. Returns false with the host's exception set.
bool convert_table_row(PyObject* row, std::vector<ColumnKind>& kinds, CellStore& store);

}  // namespace sorvo::py
