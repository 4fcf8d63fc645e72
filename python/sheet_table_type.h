// The SheetTable class: parse_arrow's result, handed to DataFrame libraries
// through the Arrow PyCapsule protocol.
#pragma once

#include <memory>

#include "core/arrow/sheet_table.h"
#include "python/py_ref.h"

namespace sorvo::py {

// The class sorvo_xlsx.SheetTable, created on first use (borrowed).
PyObject* sheet_table_type();

// A new SheetTable object sharing `table`.
PyObject* new_sheet_table(std::shared_ptr<const arrow::SheetTable> table);

}  // namespace sorvo::py
