// The one-shot write functions: write, write_full, write_from_json, write_rows.
#include "python/write_functions.h"

#include <new>

#include "core/model/schema_reader.h"
#include "core/pipeline/write_pipeline.h"
#include "python/arguments.h"
#include "python/errors.h"
#include "python/options.h"
#include "python/py_value_source.h"

namespace sorvo::py {

namespace {

// Receives the package straight into a new bytes object of its exact size.
class BytesSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    bytes_ = PyRef(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    return bytes_ ? PyBytes_AsString(bytes_.get()) : nullptr;
  }
  PyRef take() { return std::move(bytes_); }

 private:
  PyRef bytes_;
};

PyObject* lint_list(const LintList& lints) {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (const Lint& lint : lints) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    const std::string_view code = lint_code_name(lint.code);
    PyRef code_text(PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
    PyRef message(PyUnicode_FromStringAndSize(lint.message.data(), static_cast<Py_ssize_t>(lint.message.size())));
    if (!code_text || !message) return nullptr;
    if (PyDict_SetItemString(dict.get(), "code", code_text.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "message", message.get()) < 0 || PyList_Append(list.get(), dict.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

// Returns the bytes, or (bytes, lints) when `with_lints`.
PyObject* finish_write(Result<LintList>& result, BytesSink& sink, bool with_lints) {
  if (result.failed()) return raise_error(result.error());
  PyRef bytes = sink.take();
  if (!bytes) return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
  if (!with_lints) return bytes.release();
  PyRef lints(lint_list(result.value()));
  if (!lints) return nullptr;
  return PyTuple_Pack(2, bytes.get(), lints.get());
}

PyObject* write_value(PyObject* value, const CallOptions& options, bool with_lints) {
  Workbook workbook;
  PyValueSource source;
  SchemaReader<PyValueSource> reader(source);
  Status read = reader.read_workbook(value, workbook);
  if (read.failed()) return raise_error(read.error());
  BytesSink sink;
  Result<LintList> result = write_workbook(std::move(workbook), options.write, sink);
  return finish_write(result, sink, with_lints);
}

// Runs `body`, turning any C++ exception (only allocation can throw) into a
// Python exception.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "sorvo_xlsx: internal error");
    return nullptr;
  }
}

constexpr const char* kWorkbookParams[] = {"workbook", "opts"};
constexpr const char* kInputParams[] = {"input", "opts"};

PyObject* write_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool with_lints) {
  return guarded([&]() -> PyObject* {
    PyObject* a[2];
    if (!parse_arguments(name, kWorkbookParams, 2, 1, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    if (!read_options(a[1], options)) return nullptr;
    return write_value(a[0], options, with_lints);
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
  return guarded([&]() -> PyObject* {
    PyObject* a[2];
    if (!parse_arguments("write_from_json", kInputParams, 2, 1, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    if (!read_options(a[1], options)) return nullptr;
    if (!PyUnicode_Check(a[0])) return write_value(a[0], options, false);
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(a[0], &n);
    if (text == nullptr) {
      PyErr_Clear();
      return raise_error(make_error(ErrorCode::InvalidJson, "input is not valid UTF-8 (lone surrogate)"));
    }
    BytesSink sink;
    Result<LintList> result =
        write_from_json_text(std::string_view(text, static_cast<size_t>(n)), options.write, sink);
    return finish_write(result, sink, false);
  });
}

PyObject* py_write_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[2];
    if (!parse_arguments("write_rows", kInputParams, 2, 1, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    if (!read_options(a[1], options)) return nullptr;
    RowsInput input;
    PyValueSource source;
    SchemaReader<PyValueSource> reader(source);
    Status read = reader.read_rows_input(a[0], input);
    if (read.failed()) return raise_error(read.error());
    BytesSink sink;
    Result<LintList> result =
        write_single_sheet(std::move(input.sheet_name), std::move(input.columns), std::move(input.rows),
                           std::move(input.store), std::move(input.locale), options.write, sink);
    return finish_write(result, sink, false);
  });
}

}  // namespace sorvo::py
