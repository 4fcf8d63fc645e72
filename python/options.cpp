#include "python/options.h"

#include "python/errors.h"

namespace sorvo::py {

namespace {

// A present key must hold a str. Returns false with TypeError set otherwise.
template <class Text>
bool read_text(PyObject* dict, const char* key, std::optional<Text>& out) {
  PyObject* value = PyDict_GetItemString(dict, key);  // borrowed, or null when absent
  if (value == nullptr) return true;
  if (!PyUnicode_Check(value)) {
    raise_conversion_error(nullptr, value, "PyString");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (s == nullptr) return false;
  out.emplace(std::string_view(s, static_cast<size_t>(n)));
  return true;
}

}  // namespace

bool read_options(PyObject* opts, CallOptions& out, bool read_locale) {
  if (opts == nullptr || opts == Py_None) return true;
  if (!PyDict_Check(opts)) {
    raise_conversion_error("opts", opts, "PyDict");
    return false;
  }
  if (PyObject* meta = PyDict_GetItemString(opts, "meta")) {
    if (!PyDict_Check(meta)) {
      raise_conversion_error(nullptr, meta, "PyDict");
      return false;
    }
    DocMeta& m = out.write.meta;
    if (!read_text(meta, "title", m.title) || !read_text(meta, "author", m.author) ||
        !read_text(meta, "subject", m.subject) || !read_text(meta, "company", m.company)) {
      return false;
    }
  }
  if (!read_text(opts, "password", out.write.password)) return false;
  return !read_locale || read_text(opts, "locale", out.locale);
}

}  // namespace sorvo::py
