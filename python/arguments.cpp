/*
 * Checks a fast-call's positional and keyword arguments against a fixed list of parameter names,
 * and turns single arguments into string views. Positional arguments fill the slots first. Each
 * keyword is then matched by name into the same slots, so the later checks for duplicates and
 * missing required parameters see both kinds. The views returned point into the Python object's
 * own buffer and stay valid only while that object lives.
 */
#include "python/arguments.h"

#include <cstring>

#include "python/errors.h"

namespace sorvo::py {

bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // With no keyword-only parameters, positional equals count, which selects the "takes at most N
  // arguments" message in the full overload.
  return parse_arguments(function, names, count, count, required, args, nargs, kwnames, out);
}

bool parse_arguments(const char* function, const char* const* names, int count, int positional, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // A null slot means "not given" to the duplicate and required checks below, so every slot must
  // start null.
  for (int i = 0; i < count; ++i) out[i] = nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  // When every parameter may be positional, the message counts the keywords too: with count 2,
  // three positionals and one keyword report "(4 given)".
  if (nargs > positional && positional == count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d argument%s (%zd given)", function, count,
                 count == 1 ? "" : "s", nargs + nkw);
    return false;
  }
  if (nargs > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional argument%s (%zd given)", function, positional,
                 positional == 1 ? "" : "s", nargs);
    return false;
  }
  // Here nargs is at most positional, which is at most count, so every index falls inside out.
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  // In the fast-call convention the keyword values follow the positionals in args, hence
  // args[nargs + k].
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (key == nullptr) return false;
    const char* name = PyUnicode_AsUTF8AndSize(key, nullptr);
    if (name == nullptr) return false;
    int index = -1;
    // The search does not stop at the first match, so a name listed twice resolves to its last
    // index.
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(name, names[i]) == 0) index = i;
    }
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "'%s' is an invalid keyword argument for %s()", name, function);
      return false;
    }
    // A filled slot means the keyword names a parameter already given by position, as in f(1, x=2)
    // with x first, reported as position 1.
    if (out[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)", function, name,
                   index + 1);
      return false;
    }
    out[index] = args[nargs + k];
  }
  // Only the first `required` slots are checked, so names must list the required parameters first.
  for (int i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", function, names[i], i + 1);
      return false;
    }
  }
  return true;
}

bool bytes_argument(const char* name, PyObject* value, std::string_view& out) {
  if (!PyBytes_Check(value)) {
    raise_conversion_error(name, value, "PyBytes");
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(value, &data, &size) < 0) return false;
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

bool optional_text(const char* name, PyObject* value, std::optional<std::string_view>& out) {
  if (value == nullptr || value == Py_None) return true;
  if (!PyUnicode_Check(value)) {
    raise_conversion_error(name, value, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    raise_error(make_error(ErrorCode::SchemaViolation, std::string(name) + " is not valid UTF-8 (lone surrogate)"));
    return false;
  }
  out = std::string_view(text, static_cast<size_t>(size));
  return true;
}

}  // namespace sorvo::py
