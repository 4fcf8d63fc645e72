// Argument parsing for METH_FASTCALL | METH_KEYWORDS functions with
// positional-or-keyword parameters, with the host's usual messages.
#pragma once

#include <optional>
#include <string_view>

#include "python/py_ref.h"

namespace sorvo::py {

// Fills `out[i]` (borrowed, or nullptr when not given) for each of the
// `count` parameters `names`; the first `required` are mandatory. Returns
// false with TypeError set on a wrong call.
bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// The same, with the parameters from position `positional` on keyword-only.
bool parse_arguments(const char* function, const char* const* names, int count, int positional, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// A bytes argument (or subclass) as a view of its contents; false with
// TypeError set for anything else, bytearray and memoryview included.
bool bytes_argument(const char* name, PyObject* value, std::string_view& out);

// None (or not given), or a str argument as UTF-8; false with an exception
// set otherwise.
bool optional_text(const char* name, PyObject* value, std::optional<std::string_view>& out);

}  // namespace sorvo::py
