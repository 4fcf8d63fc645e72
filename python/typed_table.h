// The typed-table path: column types and rows of bare Python scalars become
// cells directly, without per-cell dicts or JSON. The column types' rules and the
// cells' are the engine's (core/table); this converts the Python values.
#pragma once

#include <string_view>
#include <vector>

#include "core/model/workbook.h"
#include "core/table/column_type.h"
#include "python/py_ref.h"

namespace sorvo::py {

// Reads the column types from the iterable `columns`, interning their formats in
// `store`. Returns false with a Python exception set (SorvoXlsxError for a
// column type fault, naming columns[i] when its payload cannot be read; the host's
// exception otherwise).
bool read_table_columns(PyObject* columns, CellStore& store, std::vector<TableColumn>& out);

// Reads one column's object into `column`, as read_table_columns does for each;
// `where` names it in messages (see column_place).
bool read_table_column(PyObject* object, std::string_view where, CellStore& store, TableColumn& column);

// Converts row `index` of a table (its values fetched by position) into cells
// appended to `store.cells`. A row must hold one value per column, each of
// its column's kind. Returns false with the exception set: SorvoXlsxError for
// a row of the wrong length or a value no cell can hold, TypeError (or
// OverflowError) for a value of the wrong type, each naming rows[r][c]; an
// exception raised by the row's own code passes unchanged.
bool convert_table_row(PyObject* row, size_t index, std::vector<TableColumn>& columns, CellStore& store);

}  // namespace sorvo::py
