// The reader's functions: parse() and the private _inflate_raw().
#pragma once

#include "python/py_ref.h"

namespace sorvo::py {

PyObject* py_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_inflate_raw(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char kParseDoc[];
extern const char kInflateRawDoc[];

}  // namespace sorvo::py
