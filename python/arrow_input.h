// Arrow data handed over through the PyCapsule protocol, and the arguments
// of the write_arrow calls, read into what the engine's table writer takes.
#pragma once

#include <optional>

#include "core/arrow/arrow_source.h"
#include "core/arrow/table_writer.h"
#include "core/stream/workbook_writer.h"
#include "python/py_ref.h"

namespace sorvo::py {

// Takes the data out of `data`: the stream of `data.__arrow_c_stream__()`,
// or the schema and array of `data.__arrow_c_array__()`. Returns false with
// the exception set (TypeError for an object that offers neither).
bool take_arrow_source(PyObject* data, std::optional<arrow::ArrowSource>& out);

// Reads `header` (a bool; nullptr keeps the default) and `columns` (None, a
// list or tuple of overrides or None, or a dict of overrides by column name)
// into `options`. Returns false with the exception set.
bool read_table_arguments(PyObject* header, PyObject* columns, arrow::TableOptions& options);

// Writes every batch of `table` into the open sheet of `writer`, releasing
// the interpreter lock while a batch renders. Returns false with the
// exception set (the table's fault, or KeyboardInterrupt between batches).
bool write_table_batches(arrow::ArrowTableWriter& table, WorkbookWriter& writer);

}  // namespace sorvo::py
