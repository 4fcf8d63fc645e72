// parse_arrow(): one sheet of an .xlsx as Arrow columns.
#pragma once

#include "python/py_ref.h"

namespace sorvo::py {

PyObject* py_parse_arrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char kParseArrowDoc[];

}  // namespace sorvo::py
