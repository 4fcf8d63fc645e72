#pragma once

#include "python/py_ref.h"

namespace sorvo::py {

// The WorkbookWriter type object, created once (borrowed).
PyObject* writer_type();

PyObject* py_create_writer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace sorvo::py
