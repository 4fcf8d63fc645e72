/*
 * Implements parse_arrow(). It reads the fastcall arguments (data bytes, sheet, header, limits)
 * into an ArrowReadRequest and releases the interpreter lock to run read_sheet_table. The table it
 * gets back is then moved into a shared const object for new_sheet_table. While the lock is
 * released, C++ exceptions are only recorded as flags and are raised once the thread state is
 * back. The surrounding guarded() covers exceptions from the argument reading.
 */
#include "python/parse_arrow_function.h"

#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "core/arrow/parse_arrow.h"
#include "python/arguments.h"
#include "python/errors.h"
#include "python/output.h"
#include "python/parse_limits.h"
#include "python/sheet_table_type.h"

namespace sorvo::py {

// The "--" line after the signature is CPython's marker for the __text_signature__ of a built-in.
const char kParseArrowDoc[] =
    "parse_arrow(data, sheet=None, header=True, *, limits=None)\n--\n\n"
    "Read one sheet of an .xlsx into Arrow columns, for pyarrow, polars, pandas\n"
    "or DuckDB (they take the result through the Arrow PyCapsule protocol,\n"
    "without a copy).\n\n"
    "`data` is the file's bytes; `sheet` is a sheet name or a 0-based index\n"
    "(default: the first sheet). The table starts at the first row holding a\n"
    "value and ends at the last; it spans columns A to the last one holding a\n"
    "value. With `header=True` its first row names the columns: a blank name\n"
    "becomes the column's letters (\"C\"), a repeated one gets \"_1\", \"_2\", ...\n"
    "(the first free one, left to right). With `header=False` the columns are\n"
    "named by their letters.\n\n"
    "Each column's type comes from all its cells below the header: numbers give\n"
    "float64, or int64 when every one is whole and fits; booleans give bool;\n"
    "dates (cells whose number format shows a date, as parse() reads them) give\n"
    "date32, or timestamp[ms] when any of them has a time of day; text gives\n"
    "large_string; empty cells are null; a column with none but empty cells has\n"
    "the null type. A column mixing kinds is large_string, each cell written as\n"
    "parse() writes it in CSV. Error values (#N/A, ...) are null in typed\n"
    "columns and text in string columns; a column of error values alone is\n"
    "large_string. A date outside the range of its type is null. Dates of a\n"
    "workbook in the 1904 date system count from 1904-01-01. Rows the file\n"
    "leaves out inside the table are rows of nulls, as empty rows are.\n\n"
    "`limits` is parse()'s: inflate_ratio and inflated_size bound the file's\n"
    "decompression as there, and output_size bounds the bytes of the result's\n"
    "buffers and column names (default 256 MiB or 100 times the file's size,\n"
    "whichever is larger).\n\n"
    "The interpreter lock is released while reading. Raises SorvoXlsxError\n"
    "(code \"SchemaViolation\") for a file that cannot be read (a CRC-32 that\n"
    "does not match included), a limit passed (the message names it) or an\n"
    "unknown sheet; MemoryError when memory runs out.";

namespace {

// The sheet argument: None, a name, or an index (an int that is not a bool).
bool sheet_argument(PyObject* value, arrow::ArrowReadRequest& request) {
  // An argument that was left out arrives as nullptr; it and None keep the request's default
  // sheet.
  if (value == nullptr || value == Py_None) return true;
  if (PyUnicode_Check(value)) return optional_text("sheet", value, request.sheet_name);
  // bool is a subclass of int in Python, so True would otherwise pass as index 1.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    raise_conversion_error("sheet", value, "PyString or PyLong");
    return false;
  }
  int overflow = 0;
  long long index = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (index == -1 && PyErr_Occurred()) return false;
  // Clamping replaces the OverflowError; for example 2**70 is passed on as LLONG_MAX and -2**70 as
  // LLONG_MIN.
  if (overflow != 0) index = overflow > 0 ? LLONG_MAX : LLONG_MIN;  // out of range all the same
  request.sheet_index = static_cast<int64_t>(index);
  return true;
}

}  // namespace

PyObject* py_parse_arrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const kNames[] = {"data", "sheet", "header", "limits"};
    PyObject* a[4];
    // At most three may be positional, because `limits` is keyword-only; the count is checked
    // before the general parser runs.
    if (nargs > 3) {
      PyErr_Format(PyExc_TypeError, "parse_arrow() takes at most 3 positional arguments (%zd given)", nargs);
      return nullptr;
    }
    if (!parse_arguments("parse_arrow", kNames, 4, 1, args, nargs, kwnames, a)) return nullptr;
    std::string_view data;
    arrow::ArrowReadRequest request;
    if (!bytes_argument("data", a[0], data) || !sheet_argument(a[1], request)) return nullptr;
    if (a[2] != nullptr) {
      // Only True or False are accepted; 1 and 0 are rejected with a conversion error.
      if (!PyBool_Check(a[2])) return raise_conversion_error("header", a[2], "PyBool");
      request.header = a[2] == Py_True;
    }
    if (!read_parse_limits(a[3], request.limits)) return nullptr;

    // The bytes object and the sheet name stay alive with the call's
    // arguments, and neither can change: the engine reads them unlocked.
    // Nothing may leave the unlocked stretch but its result: an exception
    // is turned into a Python one once the lock is back.
    std::optional<Result<arrow::SheetTable>> result;
    bool out_of_memory = false;
    bool internal_error = false;
    // No Python API may be called until RestoreThread. For that reason the catch blocks only set
    // flags and never raise.
    PyThreadState* thread = PyEval_SaveThread();
    try {
      result.emplace(arrow::read_sheet_table(data, request));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
      internal_error = true;
    }
    // The lock is restored on every path, the exceptional ones included, before anything below
    // calls into Python.
    PyEval_RestoreThread(thread);
    if (out_of_memory) return PyErr_NoMemory();
    if (internal_error) {
      PyErr_SetString(PyExc_RuntimeError, "sorvo_xlsx: internal error");
      return nullptr;
    }
    // Both flags are false here, so emplace completed and `result` holds a value.
    if (result->failed()) return raise_error(result->error());
    // The table is moved out of the Result, not copied, into a shared pointer to const.
    return new_sheet_table(std::make_shared<const arrow::SheetTable>(std::move(*result).value()));
  });
}

}  // namespace sorvo::py
