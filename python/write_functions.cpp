// The one-shot write functions: write, write_full, write_from_json, write_rows.
#include "python/write_functions.h"

#include "core/model/schema_reader.h"
#include "core/pipeline/write_pipeline.h"
#include "python/arguments.h"
#include "python/errors.h"
#include "python/options.h"
#include "python/output.h"
#include "python/py_value_source.h"
#include "python/str_text.h"

namespace sorvo::py {

namespace {

// The outcome of a failed call into Python: its exception is pending.
Status host_exception() { return make_error(ErrorCode::HostException, std::string()); }

// Reads a Python input with `read(source)`, then the options, in the order
// in which their faults are reported: a value that does not convert (anywhere
// in the input), then a wrong option type, then a schema fault. A failure
// comes back as an error status (HostException when a Python exception is
// the one to raise); a read that must start again comes back as it is.
template <class Read>
Status read_input_then_options(PyObject* input, PyObject* opts, CallOptions& options, Read&& read) {
  PyValueSource source;
  Status status = read(source);
  if (!status.failed()) {
    if (!read_options(opts, options)) return host_exception();
    return {};
  }
  if (is_outcome(status.error().code)) return status;
  if (!source.conversion_failed()) {
    // The read stopped at a schema fault; a conversion fault further on
    // still comes first.
    PyValueSource checker;
    Status converted = checker.check_convertible(input);
    if (converted.failed()) return converted;
    if (!read_options(opts, options)) return host_exception();
  }
  return status;
}

PyObject* write_value(PyObject* value, const CallOptions& options, CallSink& sink, bool with_lints) {
  Result<LintList> result = write_while_reading(
      [&](RowSink* rows, Workbook& workbook) -> Status {
        PyValueSource source;
        return SchemaReader<PyValueSource>(source, rows).read_workbook(value, workbook);
      },
      options.write, sink);
  return package_result(result, sink, with_lints);
}

constexpr const char* kWorkbookParams[] = {"workbook", "opts"};
constexpr const char* kInputParams[] = {"input", "opts"};

PyObject* write_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool with_lints) {
  return guarded([&]() -> PyObject* {
    PyObject* a[2];
    if (!parse_arguments(name, kWorkbookParams, 2, 1, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    CallSink sink;
    peek_compression(a[1], options.write);
    // The options are read inside the read, after the workbook converted:
    // they are first used when the package is finished.
    Result<LintList> result = write_while_reading(
        [&](RowSink* rows, Workbook& workbook) -> Status {
          SORVO_TRY(read_input_then_options(a[0], a[1], options, [&](PyValueSource& source) {
            return SchemaReader<PyValueSource>(source, rows).read_workbook(a[0], workbook);
          }));
          if (!sink.choose(options.output)) return host_exception();
          return {};
        },
        options.write, sink);
    return package_result(result, sink, with_lints);
  });
}

PyObject* write_from_json_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                               bool with_lints) {
  return guarded([&]() -> PyObject* {
    PyObject* a[2];
    if (!parse_arguments(name, kInputParams, 2, 1, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    CallSink sink;
    if (!read_options(a[1], options) || !sink.choose(options.output)) return nullptr;
    if (!PyUnicode_Check(a[0])) return write_value(a[0], options, sink, with_lints);
    const PyRef input = PyRef::borrow(a[0]);  // its text is read without the lock
    StrText text;
    switch (text.read(input.get())) {
      case StrText::Outcome::Ok: break;
      case StrText::Outcome::LoneSurrogate:
        return raise_error(make_error(ErrorCode::InvalidJson, "input is not valid UTF-8 (lone surrogate)"));
      case StrText::Outcome::Failed: return nullptr;
    }
    sink.input_read();  // the text is the engine's alone from here
    Result<LintList> result = write_from_json_text(text.view(), options.write, sink, /*nul_terminated=*/true,
                                                   &StrText::release_text, &text);
    return package_result(result, sink, with_lints);
  });
}

}  // namespace

PyObject* py_write(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_impl("write", args, nargs, kwnames, false);
}

PyObject* py_write_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_impl("write_full", args, nargs, kwnames, true);
}

PyObject* py_write_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_from_json_impl("write_from_json", args, nargs, kwnames, false);
}

PyObject* py_write_from_json_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_from_json_impl("_write_from_json_full", args, nargs, kwnames, true);
}

PyObject* py_write_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[2];
    if (!parse_arguments("write_rows", kInputParams, 2, 1, args, nargs, kwnames, a)) return nullptr;
    RowsInput input;
    CallOptions options;
    Status read = read_input_then_options(a[0], a[1], options, [&](PyValueSource& source) {
      return SchemaReader<PyValueSource>(source).read_rows_input(a[0], input);
    });
    if (read.failed()) return raise_error(read.error());
    CallSink sink;
    if (!sink.choose(options.output)) return nullptr;
    sink.input_read();
    Result<LintList> result =
        write_single_sheet(std::move(input.sheet_name), std::move(input.columns), std::move(input.rows),
                           std::move(input.store), std::move(input.locale), options.write, sink);
    return package_result(result, sink, false);
  });
}

}  // namespace sorvo::py
