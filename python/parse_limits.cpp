/*
 * Converts the `limits` dict into reader::ReadLimits. read_parse_limits walks the dict's entries,
 * matches each str key against kLimitKeys and calls that entry's reader, which fills one field.
 * Keys that are left out keep the defaults already in `out`. The first bad entry stops the walk
 * with TypeError or ValueError set, and entries read before it stay written.
 */
#include "python/parse_limits.h"

#include <cmath>
#include <string>

#include "python/errors.h"

namespace sorvo::py {

namespace {

// Builds messages such as "argument 'limits': 'inflate_ratio' must be greater than 0".
PyObject* limit_error(PyObject* type, const char* key, const std::string& detail) {
  const std::string message = std::string("argument 'limits': '") + key + "' " + detail;
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

bool read_ratio(PyObject* value, double& out) {
  if (value == Py_None) {
    // None gives an infinite ratio.
    out = HUGE_VAL;
    return true;
  }
  // bool is refused although it is an int subclass; ints are accepted and read as doubles.
  if (PyBool_Check(value) || (!PyLong_Check(value) && !PyFloat_Check(value))) {
    limit_error(PyExc_TypeError, "inflate_ratio", "must be a number or None, not '" + type_name(value) + "'");
    return false;
  }
  const double ratio = PyFloat_AsDouble(value);
  if (ratio == -1.0 && PyErr_Occurred()) return false;
  // Written as !(ratio > 0) so that NaN, which compares false, is refused along with zero and
  // negative numbers.
  if (!(ratio > 0)) {
    limit_error(PyExc_ValueError, "inflate_ratio", "must be greater than 0");
    return false;
  }
  out = ratio;
  return true;
}

bool read_size(const char* key, PyObject* value, uint64_t& out) {
  if (value == Py_None) {
    out = reader::ReadLimits::kUnlimited;
    return true;
  }
  if (PyBool_Check(value) || !PyLong_Check(value)) {
    limit_error(PyExc_TypeError, key, "must be an int or None, not '" + type_name(value) + "'");
    return false;
  }
  int overflow = 0;
  const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (signed_value == -1 && PyErr_Occurred()) return false;
  // Negative values are caught both when they fit in long long and when they overflow below it.
  if (overflow < 0 || (overflow == 0 && signed_value < 0)) {
    limit_error(PyExc_ValueError, key, "must not be negative");
    return false;
  }
  if (overflow == 0) {
    out = static_cast<uint64_t>(signed_value);
    return true;
  }
  // Past the signed range: as much as 64 bits hold, and beyond that no limit.
  const unsigned long long wide = PyLong_AsUnsignedLongLong(value);
  // Values from 2**63 to 2**64-1 are stored as they are; from 2**64 up, the OverflowError is
  // cleared and the limit is lifted.
  if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    out = reader::ReadLimits::kUnlimited;
    return true;
  }
  out = wide;
  return true;
}

// The keys of `limits`, each with the way its value is read.
struct LimitKey {
  const char* key;
  bool (*read)(const char* key, PyObject* value, reader::ReadLimits& out);
};

constexpr LimitKey kLimitKeys[] = {
    {"inflate_ratio", [](const char*, PyObject* value, reader::ReadLimits& out) {
       return read_ratio(value, out.inflate_ratio);
     }},
    {"inflated_size", [](const char* key, PyObject* value, reader::ReadLimits& out) {
       return read_size(key, value, out.inflated_size);
     }},
    {"output_size", [](const char* key, PyObject* value, reader::ReadLimits& out) {
       // Read into a local first, so output_size is assigned only once the value has been read.
       uint64_t size = 0;
       if (!read_size(key, value, size)) return false;
       out.output_size = size;
       return true;
     }},
};

}  // namespace

bool read_parse_limits(PyObject* value, reader::ReadLimits& out) {
  if (value == nullptr || value == Py_None) return true;
  if (!PyDict_Check(value)) {
    raise_conversion_error("limits", value, "PyDict");
    return false;
  }
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(value, &position, &key, &item)) {
    const LimitKey* known = nullptr;
    // Keys that are not str never match and are reported as unknown.
    if (PyUnicode_Check(key)) {
      for (const LimitKey& limit : kLimitKeys) {
        if (PyUnicode_CompareWithASCIIString(key, limit.key) == 0) {
          known = &limit;
          break;
        }
      }
    }
    if (known == nullptr) {
      PyRef shown(PyObject_Repr(key));
      if (!shown) return false;
      // The key's repr goes into the message, for example unknown key 'ratio'.
      const char* text = PyUnicode_AsUTF8AndSize(shown.get(), nullptr);
      if (text == nullptr) return false;
      const std::string message = std::string("argument 'limits': unknown key ") + text +
                                  " (the keys are 'inflate_ratio', 'inflated_size' and 'output_size')";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return false;
    }
    // Entries are read in dict order, and the first failure returns at once.
    if (!known->read(known->key, item, out)) return false;
  }
  return true;
}

}  // namespace sorvo::py
