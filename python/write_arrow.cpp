// write_arrow(): a DataFrame or any Arrow table to a one-sheet package.
#include "python/write_arrow.h"

#include <optional>
#include <string>

#include "python/arguments.h"
#include "python/arrow_input.h"
#include "python/errors.h"
#include "python/options.h"
#include "python/output.h"
#include "python/zone_files.h"

namespace sorvo::py {

namespace {

// Argument order: a[0] through a[4] below follow these positions.
constexpr const char* kParams[] = {"data", "opts", "sheet_name", "header", "columns"};

// Leaves `out` untouched when the argument was not passed, so the caller's default stays; None is
// not treated as absent and raises a conversion error like any non-str. A failed UTF-8 encoding
// returns false with Python's exception pending.
bool read_sheet_name(PyObject* value, std::string& out) {
  if (value == nullptr) return true;
  if (!PyUnicode_Check(value)) {
    raise_conversion_error("sheet_name", value, "PyString");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<size_t>(n));
  return true;
}

}  // namespace

// The line before `--` is the signature Python shows for the function.
const char kWriteArrowDoc[] =
    "write_arrow(data, opts=None, *, sheet_name='Sheet1', header=True, columns=None)\n--\n\n"
    "A DataFrame or Arrow table becomes the .xlsx bytes of one sheet. `data` is\n"
    "any object with __arrow_c_stream__ (pyarrow tables and readers, pandas and\n"
    "polars DataFrames, DuckDB results) or __arrow_c_array__ (a record batch).\n"
    "`header` writes the column names as a bold, frozen first row. `columns`\n"
    "overrides the cell type of columns with write_table's column types, by position (a\n"
    "list; None keeps the inferred type) or by name (a dict). `opts` as for\n"
    "write(), plus \"locale\"; with opts[\"output\"] the package goes there and\n"
    "None is returned.";

// Reads the options with locale, the sheet name, the header and column overrides, then the Arrow
// source, and opens the table before the output is chosen, so a bad argument or stream raises
// before anything is written. It then starts one sheet, streams the table's batches into it and
// finishes the package.
PyObject* py_write_arrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[5];
    if (!parse_arguments("write_arrow", kParams, 5, 2, 1, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    if (!read_options(a[1], options, /*read_locale=*/true)) return nullptr;
    std::string sheet_name = "Sheet1";
    if (!read_sheet_name(a[2], sheet_name)) return nullptr;
    arrow::TableOptions table_options;
    if (!read_table_arguments(a[3], a[4], table_options)) return nullptr;
    // Copied now because table_options is moved into the table writer below.
    const bool header = table_options.header;
    std::optional<arrow::ArrowSource> source;
    if (!take_arrow_source(a[0], source)) return nullptr;
    PythonZoneFiles zone_files;
    auto table = arrow::ArrowTableWriter::open(std::move(*source), std::move(table_options), &zone_files);
    if (table.failed()) return raise_error(table.error());

    // With an output the rows wait in a spool file beside it, as a streaming
    // writer's do; the path itself is opened by the package's first byte.
    CallSink sink;
    std::string spool;
    // Without an output the spool path stays empty.
    if (options.output.set && !spool_directory(options.output, spool)) return nullptr;
    if (!sink.choose(options.output)) return nullptr;
    sorvo::WorkbookWriter writer(std::move(options.locale), std::move(options.write), std::move(spool));
    Sheet sheet;
    sheet.name = std::move(sheet_name);
    // One frozen row: the header row.
    if (header) sheet.freeze = Freeze{1, std::nullopt};
    // The sheet must be open before the table begins writing into it.
    Status started = writer.start_sheet(std::move(sheet));
    if (started.failed()) return raise_error(started.error());
    Status begun = table.value()->begin(writer);
    if (begun.failed()) return raise_error(begun.error());
    if (!write_table_batches(*table.value(), writer)) return nullptr;
    table.value().reset();  // the stream goes before the package is built

    sink.input_read();  // the rendered rows are the engine's alone from here
    Result<LintList> result = writer.finish(sink);
    // Passing false leaves the lints out of the result, as write() does.
    return package_result(result, sink, false);
  });
}

}  // namespace sorvo::py
