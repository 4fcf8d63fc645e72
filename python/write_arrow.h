/*
 * Python entry point and docstring for the one-sheet write_arrow function.
 */
#pragma once

#include "python/py_ref.h"

namespace sorvo::py {

PyObject* py_write_arrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char kWriteArrowDoc[];

}  // namespace sorvo::py
