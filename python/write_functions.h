#pragma once

#include "python/py_ref.h"

namespace sorvo::py {

PyObject* py_write(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_write_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_write_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// write_from_json returning (bytes, lints) as write_full does: the command line's write.
PyObject* py_write_from_json_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_write_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace sorvo::py
