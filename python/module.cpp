// The extension module sorvo_xlsx._sorvo_xlsx.
#include "python/errors.h"
#include "python/parse_arrow_function.h"
#include "python/parse_function.h"
#include "python/py_value_source.h"
#include "python/sheet_table_type.h"
#include "python/write_arrow.h"
#include "python/write_functions.h"
#include "python/writer_type.h"

namespace sorvo::py {

// Returns 1, 0 or -1 as PyObject_IsInstance does; it also returns -1 when collections.abc or its
// Mapping cannot be had. Mapping is looked up once and the reference kept for the process, so
// later calls skip the import.
int is_abstract_mapping(PyObject* v) {
  static PyObject* mapping = nullptr;
  if (mapping == nullptr) {
    PyRef abc(PyImport_ImportModule("collections.abc"));
    if (!abc) return -1;
    mapping = PyObject_GetAttrString(abc.get(), "Mapping");
    if (mapping == nullptr) return -1;
  }
  return PyObject_IsInstance(v, mapping);
}

namespace {

// Each docstring opens with "name(args)", then "--" and a blank line, the form from which Python
// takes __text_signature__ for help() and inspect. The table must end with the all-null entry
// PyModule_AddFunctions stops at.
PyMethodDef kMethods[] = {
    {"write", SORVO_PYCFUNCTION(py_write), METH_FASTCALL | METH_KEYWORDS,
     "write(workbook, opts=None)\n--\n\n"
     "One-shot write: a complete workbook dict becomes .xlsx bytes.\n\n"
     "`opts` is an optional dict with `meta` (title, author, subject, company),\n"
     "`password`, `compression` (\"none\", the default, \"fast\" or \"small\") and\n"
     "`output` (a path or a binary file object: the package is written there\n"
     "and None returned). Raises SorvoXlsxError on any fault."},
    {"write_full", SORVO_PYCFUNCTION(py_write_full), METH_FASTCALL | METH_KEYWORDS,
     "write_full(workbook, opts=None)\n--\n\n"
     "One-shot write returning (bytes, [{code, message}, ...]): the .xlsx plus\n"
     "the non-fatal lints (clamped widths, outline levels, freeze splits,\n"
     "dropped duplicate merges)."},
    {"write_from_json", SORVO_PYCFUNCTION(py_write_from_json), METH_FASTCALL | METH_KEYWORDS,
     "write_from_json(input, opts=None)\n--\n\n"
     "JSON in: either a JSON string or a Python value matching the workbook\n"
     "schema. Validated fail-closed; returns the .xlsx bytes."},
    {"write_rows", SORVO_PYCFUNCTION(py_write_rows), METH_FASTCALL | METH_KEYWORDS,
     "write_rows(input, opts=None)\n--\n\n"
     "Convenience fast path for one sheet from typed columns and rows (not a\n"
     "CSV ingester). `input` is a dict {sheetName?, locale?, columns?, rows}."},
    {"write_arrow", SORVO_PYCFUNCTION(py_write_arrow), METH_FASTCALL | METH_KEYWORDS, kWriteArrowDoc},
    {"create_writer", SORVO_PYCFUNCTION(py_create_writer), METH_FASTCALL | METH_KEYWORDS,
     "create_writer(opts=None)\n--\n\n"
     "Creates a streaming writer for large sheets (module-level convenience).\n"
     "`opts` takes the keys of write() plus \"locale\"."},
    {"parse", SORVO_PYCFUNCTION(py_parse), METH_FASTCALL | METH_KEYWORDS, kParseDoc},
    {"_write_from_json_full", SORVO_PYCFUNCTION(py_write_from_json_full), METH_FASTCALL | METH_KEYWORDS,
     "_write_from_json_full(input, opts=None)\n--\n\n"
     "write_from_json returning (bytes, [{code, message}, ...]) as write_full does\n"
     "(for the command line, which reports the lints)."},
    {"parse_arrow", SORVO_PYCFUNCTION(py_parse_arrow), METH_FASTCALL | METH_KEYWORDS, kParseArrowDoc},
    {"_inflate_raw", SORVO_PYCFUNCTION(py_inflate_raw), METH_FASTCALL | METH_KEYWORDS, kInflateRawDoc},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 declares that the module keeps its state in globals, as error_class and
// is_abstract_mapping do, and does not support sub-interpreters.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_sorvo_xlsx",
    "Extension module sorvo_xlsx._sorvo_xlsx: the C++ engine of sorvo-xlsx.\n\n"
    "The pure-Python package sorvo_xlsx (its __init__.py shim) re-exports it.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace sorvo::py

PyMODINIT_FUNC PyInit__sorvo_xlsx(void) {
  using namespace sorvo::py;
  // The PyRef drops the module on every early return, so a failed import leaves no half-built
  // module behind.
  PyRef module(PyModule_Create(&kModule));
  if (!module) return nullptr;
  PyObject* writer = writer_type();
  if (writer == nullptr) return nullptr;
  // PyModule_AddObject steals a reference only when it succeeds. The type therefore gets an extra
  // reference first, and it is dropped again here when adding fails.
  Py_INCREF(writer);
  if (PyModule_AddObject(module.get(), "WorkbookWriter", writer) < 0) {
    Py_DECREF(writer);
    return nullptr;
  }
  PyObject* table = sheet_table_type();
  if (table == nullptr) return nullptr;
  // The same reference handling as for WorkbookWriter.
  Py_INCREF(table);
  if (PyModule_AddObject(module.get(), "SheetTable", table) < 0) {
    Py_DECREF(table);
    return nullptr;
  }
  if (PyModule_AddFunctions(module.get(), kMethods) < 0) return nullptr;
  // The exposed class is the very object raise_error raises, so catching sorvo_xlsx.SorvoXlsxError
  // catches engine faults.
  PyObject* error = error_class();
  if (error == nullptr) return nullptr;
  Py_INCREF(error);
  if (PyModule_AddObject(module.get(), "SorvoXlsxError", error) < 0) {
    Py_DECREF(error);
    return nullptr;
  }
  // release hands the new module reference to the interpreter instead of dropping it.
  return module.release();
}
