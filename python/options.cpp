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

bool read_compression(PyObject* opts, Compression& out) {
  std::optional<std::string> name;
  if (!read_text(opts, "compression", name)) return false;
  if (!name) return true;
  const std::optional<Compression> compression = compression_from_name(*name);
  if (!compression) {
    std::string message = "unknown compression ";
    append_quoted(message, *name);
    message += " (opts[\"compression\"] takes \"none\", \"fast\" or \"small\")";
    raise_error(make_error(ErrorCode::SchemaViolation, std::move(message)));
    return false;
  }
  out = *compression;
  return true;
}

// A path (str, bytes or os.PathLike) or an object with a write() method.
bool read_output(PyObject* opts, OutputTarget& out) {
  PyObject* value = PyDict_GetItemString(opts, "output");  // borrowed
  if (value == nullptr) return true;
  PyRef path(PyOS_FSPath(value));
  if (path) {
    PyRef encoded = PyUnicode_Check(path.get()) ? PyRef(PyUnicode_EncodeFSDefault(path.get())) : std::move(path);
    if (!encoded) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
    if (std::string_view(data, static_cast<size_t>(size)).find('\0') != std::string_view::npos) {
      PyErr_SetString(PyExc_ValueError, "opts[\"output\"]: embedded null byte in the path");
      return false;
    }
    out.set = true;
    out.path.assign(data, static_cast<size_t>(size));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  PyErr_Clear();
  const int writable = PyObject_HasAttrString(value, "write");
  if (!writable) {
    const std::string message =
        "opts[\"output\"]: '" + type_name(value) + "' object is neither a path nor a writable binary file object";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  out.set = true;
  out.file = PyRef::borrow(value);
  return true;
}

void* save_thread() { return PyEval_SaveThread(); }
void restore_thread(void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); }

}  // namespace

void peek_compression(PyObject* opts, WriteOptions& out) {
  if (opts == nullptr || !PyDict_Check(opts)) return;
  PyObject* value = PyDict_GetItemString(opts, "compression");  // borrowed
  if (value == nullptr || !PyUnicode_Check(value)) return;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return;
  }
  if (std::optional<Compression> c = compression_from_name(std::string_view(s, static_cast<size_t>(n)))) {
    out.compression = *c;
  }
}

BlockingHooks release_gil_hooks() {
  BlockingHooks hooks;
  hooks.release = save_thread;
  hooks.reacquire = restore_thread;
  return hooks;
}

bool read_options(PyObject* opts, CallOptions& out, bool read_locale) {
  out.write.blocking = release_gil_hooks();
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
  if (!read_compression(opts, out.write.compression) || !read_output(opts, out.output)) return false;
  return !read_locale || read_text(opts, "locale", out.locale);
}

}  // namespace sorvo::py
