// The Python-value source of the schema reader.
//
// Python values are read as the JSON values they stand for, converted on the
// fly: None is null, bool a boolean, int an integer (64 bits, signed or
// unsigned), float a number (NaN and infinities become null), str a string,
// list, tuple, set and frozenset arrays, dict an object in insertion order;
// other mappings and sequences are read through their protocols. Anything
// else is a "SchemaViolation".
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/json_source.h"
#include "python/errors.h"
#include "python/py_ref.h"
#include "python/unlocked.h"

namespace sorvo::py {

// The status of a call that failed with a Python exception set: the binding
// raises that exception as it is.
inline SorvoXlsxError python_exception_pending() { return make_error(ErrorCode::HostException, std::string()); }

// 1 when `v` is a collections.abc.Mapping, 0 when not, -1 on a Python error.
int is_abstract_mapping(PyObject* v);

class PyValueSource {
 public:
  using Value = PyObject*;  // borrowed; the caller keeps it alive

  Status kind(Value& v, JsonKind& out) {
    PyTypeObject* t = Py_TYPE(v);
    if (t == &PyUnicode_Type) out = JsonKind::String;
    else if (t == &PyFloat_Type) out = std::isfinite(PyFloat_AsDouble(v)) ? JsonKind::Number : JsonKind::Null;
    else if (t == &PyDict_Type) out = JsonKind::Object;
    else if (t == &PyList_Type || t == &PyTuple_Type) out = JsonKind::Array;
    else if (v == Py_None) out = JsonKind::Null;
    else if (t == &PyBool_Type) out = JsonKind::Bool;
    else if (PyLong_Check(v)) out = JsonKind::Number;
    else if (PyUnicode_Check(v)) out = JsonKind::String;
    else if (PyFloat_Check(v)) out = std::isfinite(PyFloat_AsDouble(v)) ? JsonKind::Number : JsonKind::Null;
    else if (PyDict_Check(v)) out = JsonKind::Object;
    else if (PyBytes_Check(v) || PyByteArray_Check(v)) {
      return conversion_fault("invalid type: " + type_name(v) + ", a JSON value has no byte strings");
    } else if (PyList_Check(v) || PyTuple_Check(v) || PyAnySet_Check(v)) out = JsonKind::Array;
    else {
      const int mapping = is_abstract_mapping(v);
      if (mapping < 0) return python_error();
      if (mapping) out = JsonKind::Object;
      else if (PySequence_Check(v)) out = JsonKind::Array;
      else return conversion_fault("invalid type: " + type_name(v) + " object is not JSON-serializable");
    }
    return {};
  }

  Status get_bool(Value& v, bool& out) {
    out = v == Py_True;
    return {};
  }

  Status get_number(Value& v, JsonNumber& out) {
    if (PyFloat_Check(v)) {
      out.kind = JsonNumber::Kind::Float;
      out.d = PyFloat_AsDouble(v);
      return {};
    }
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow == 0) {
      if (i == -1 && PyErr_Occurred()) return python_error();
      out.kind = JsonNumber::Kind::Int;
      out.i = i;
      return {};
    }
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(v);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        out.kind = JsonNumber::Kind::UInt;
        out.u = u;
        return {};
      }
      PyErr_Clear();
    }
    return conversion_fault("JSON number out of range");
  }

  Status get_string(Value& v, std::string_view& out) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v, &n);
    if (s == nullptr) {
      PyErr_Clear();
      return conversion_fault("invalid string: not encodable as UTF-8 (lone surrogate)");
    }
    out = std::string_view(s, static_cast<size_t>(n));
    return {};
  }

  template <class F>
  Status each_element(Value& v, F&& f) {
    if (PyList_Check(v)) {
      // Index each time: host code run by a nested value may change the list.
      for (Py_ssize_t i = 0; i < PyList_Size(v); ++i) {
        PyRef item = PyRef::borrow(PyList_GetItem(v, i));
        if (!item) return python_error();
        SORVO_TRY(poll_signals());
        PyObject* e = item.get();
        SORVO_TRY(f(e));
      }
      return {};
    }
    if (PyTuple_Check(v)) {
      const Py_ssize_t n = PyTuple_Size(v);
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = PyTuple_GetItem(v, i);
        if (e == nullptr) return python_error();
        SORVO_TRY(poll_signals());
        SORVO_TRY(f(e));
      }
      return {};
    }
    PyRef iterator(PyObject_GetIter(v));
    if (!iterator) return python_error();
    while (true) {
      PyRef item(PyIter_Next(iterator.get()));
      if (!item) {
        if (PyErr_Occurred()) return python_error();
        return {};
      }
      SORVO_TRY(poll_signals());
      PyObject* e = item.get();
      SORVO_TRY(f(e));
    }
  }

  template <class F>
  Status each_field(Value& v, F&& f) {
    if (PyDict_Check(v)) {
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(v, &pos, &key, &value)) {
        // Hold both while host code run by a nested value might change the dict.
        PyRef key_ref = PyRef::borrow(key);
        PyRef value_ref = PyRef::borrow(value);
        SORVO_TRY(field(key, value, f));
      }
      return {};
    }
    PyRef items(PyMapping_Items(v));
    if (!items) return python_error();
    PyObject* item_list = items.get();
    return each_element(item_list, [&](PyObject*& pair) -> Status {
      if (!PyTuple_Check(pair) || PyTuple_Size(pair) != 2) return conversion_fault("mapping items must be key-value pairs");
      return field(PyTuple_GetItem(pair, 0), PyTuple_GetItem(pair, 1), f);
    });
  }

  // Looks `key` up and, when found, calls read(value) on its value.
  template <class F>
  Status find_field(Value& v, std::string_view key, bool& found, F&& read) {
    PyRef key_text = interned(key);
    if (!key_text) return python_error();
    if (PyDict_Check(v)) {
      found_ = PyRef::borrow(PyDict_GetItemWithError(v, key_text.get()));
      if (!found_ && PyErr_Occurred()) return python_error();
    } else {
      found_ = PyRef(PyObject_GetItem(v, key_text.get()));
      if (!found_) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return python_error();
        PyErr_Clear();
      }
    }
    found = static_cast<bool>(found_);
    if (!found) return {};
    PyObject* value = found_.get();
    return read(value);
  }

  // Dicts and mappings are read from their start on every pass.
  Status rewind(Value&) { return {}; }

  Status skip(Value& v) { return skip_at(v, 0); }

  SorvoXlsxError fault(std::string message) { return make_error(ErrorCode::SchemaViolation, std::move(message)); }

  // Whether the last fault came from converting a value (not from the schema).
  bool conversion_failed() const { return conversion_failed_; }

  // Checks that the whole value converts, in document order; the first
  // value that does not is the fault.
  Status check_convertible(PyObject* v) { return skip_at(v, 0); }

 private:
  // Elements read between two looks for a pending signal (Ctrl-C) and at the clock.
  static constexpr uint32_t kElementsPerCheck = 4096;

  // Now and then, lets a pending signal end the read with its exception and
  // other threads have the lock, as they would between lines of Python code.
  // The values read are held by references, as they are while host code
  // called by the read runs.
  Status poll_signals() {
    if (++elements_ % kElementsPerCheck != 0) return {};
    if (slice_.over()) LockSlice::share();
    if (PyErr_CheckSignals() < 0) return python_error();
    return {};
  }

  SorvoXlsxError conversion_fault(std::string message) {
    conversion_failed_ = true;
    return fault(std::move(message));
  }
  // A Python exception is pending: the binding raises it as it is.
  static SorvoXlsxError python_error() { return python_exception_pending(); }

  template <class F>
  Status field(PyObject* key, PyObject* value, F& f) {
    if (!PyUnicode_Check(key)) return conversion_fault("dict keys must have type str");
    std::string_view k;
    SORVO_TRY(get_string(key, k));
    return f(k, value);
  }

  Status skip_at(PyObject* v, int depth) {
    if (depth > kMaxJsonDepth) return conversion_fault("recursion limit exceeded");
    JsonKind k;
    SORVO_TRY(kind(v, k));
    switch (k) {
      case JsonKind::Number: {
        JsonNumber n;
        return get_number(v, n);
      }
      case JsonKind::String: {
        std::string_view s;
        return get_string(v, s);
      }
      case JsonKind::Array: return each_element(v, [&](PyObject*& e) { return skip_at(e, depth + 1); });
      case JsonKind::Object:
        return each_field(v, [&](std::string_view, PyObject*& e) { return skip_at(e, depth + 1); });
      default: return {};
    }
  }

  // The key as a str object; the tag key of every cell is made only once.
  PyRef interned(std::string_view key) {
    static PyObject* type_key = nullptr;
    if (key == "type") {
      if (type_key == nullptr) type_key = PyUnicode_InternFromString("type");
      if (type_key != nullptr) return PyRef::borrow(type_key);
    }
    return PyRef(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
  }

  PyRef found_;  // keeps the last looked-up value alive
  bool conversion_failed_ = false;
  uint32_t elements_ = 0;
  LockSlice slice_;
};

}  // namespace sorvo::py
