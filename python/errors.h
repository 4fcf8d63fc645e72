// The exception type through which every engine fault reaches Python.
#pragma once

#include "core/base/errors.h"
#include "python/py_ref.h"

namespace sorvo::py {

// The class sorvo_xlsx.SorvoXlsxError, created on first use (borrowed).
PyObject* error_class();

// Raises `error` as SorvoXlsxError (MemoryError for the out-of-memory error,
// OSError for an "Io" error) and returns nullptr. When a Python exception is
// already pending (raised by host code the engine called), that exception is
// kept instead.
PyObject* raise_error(const SorvoXlsxError& error);

// TypeError "argument '{name}': '{type}' object cannot be converted to '{target}'".
PyObject* raise_conversion_error(const char* argument, PyObject* value, const char* target);

// The __name__ of the value's type, as UTF-8.
std::string type_name(PyObject* value);

}  // namespace sorvo::py
