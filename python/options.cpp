#include "python/options.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "core/unicode/quoted_text.h"
#include "python/errors.h"
#include "python/unlocked.h"

namespace sorvo::py {

namespace {

// Every key the `opts` dict may hold; any other key is refused, so that a
// misspelt option ("Password") never goes unnoticed.
constexpr std::string_view kOptionKeys[] = {"meta", "password", "locale", "compression", "output"};

// The keys of opts["meta"], in the order they are read, each with where it goes.
struct MetaField {
  std::string_view key;
  std::optional<std::string> DocMeta::*field;
};
constexpr MetaField kMetaFields[] = {
    {"title", &DocMeta::title}, {"author", &DocMeta::author}, {"subject", &DocMeta::subject},
    {"company", &DocMeta::company}};
constexpr auto kMetaKeys = [] {
  std::array<std::string_view, std::size(kMetaFields)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = kMetaFields[i].key;
  return keys;
}();

// `opts["key"]` or `opts["meta"]["key"]`: how messages name an option.
std::string option_name(std::string_view key, bool in_meta) {
  std::string name = in_meta ? "opts[\"meta\"][\"" : "opts[\"";
  name.append(key);
  name += "\"]";
  return name;
}

// TypeError "{where}: unknown key "{key}", expected one of "a", "b", ..." for
// the first key of `dict` not in `keys`; true when every key is listed.
bool only_known_keys(PyObject* dict, const char* where, std::span<const std::string_view> keys) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      const std::string message = std::string(where) + ": keys must be str, not '" + type_name(key) + "'";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return false;
    }
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &n);
    if (text == nullptr) {  // a lone surrogate: listed nowhere
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
      PyErr_Clear();
    }
    const std::string_view name = text ? std::string_view(text, static_cast<size_t>(n)) : std::string_view();
    if (text != nullptr && std::find(keys.begin(), keys.end(), name) != keys.end()) continue;
    std::string message = std::string(where) + ": unknown key ";
    if (text != nullptr) {
      append_quoted(message, name);
    } else {
      message += "(not valid UTF-8)";
    }
    message += ", expected one of ";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) message += ", ";
      append_quoted(message, keys[i]);
    }
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  return true;
}

// A present key must hold a str. Returns false with the exception set
// otherwise: TypeError for another type, SorvoXlsxError for text that is not
// valid UTF-8.
template <class Text>
bool read_text(PyObject* dict, std::string_view key, bool in_meta, std::optional<Text>& out) {
  const std::string key_text(key);
  PyObject* value = PyDict_GetItemString(dict, key_text.c_str());  // borrowed, or null when absent
  if (value == nullptr) return true;
  if (!PyUnicode_Check(value)) {
    const std::string message = option_name(key, in_meta) + ": '" + type_name(value) +
                                "' object cannot be converted to 'PyString'";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (s == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    raise_error(make_error(ErrorCode::SchemaViolation,
                           option_name(key, in_meta) + " is not valid UTF-8 (lone surrogate)"));
    return false;
  }
  out.emplace(std::string_view(s, static_cast<size_t>(n)));
  return true;
}

bool read_compression(PyObject* opts, Compression& out) {
  std::optional<std::string> name;
  if (!read_text(opts, "compression", false, name)) return false;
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

// The engine's blocking hooks: the lock is let go unless the engine already
// runs without it; the token says whether this call let it go.
char g_released_token;
void* save_thread() { return release_lock() ? &g_released_token : nullptr; }
void restore_thread(void* token) {
  if (token != nullptr) reacquire_lock();
}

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
  if (!only_known_keys(opts, "opts", kOptionKeys)) return false;
  if (PyObject* meta = PyDict_GetItemString(opts, "meta")) {
    if (!PyDict_Check(meta)) {
      const std::string message =
          option_name("meta", false) + ": '" + type_name(meta) + "' object cannot be converted to 'PyDict'";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return false;
    }
    if (!only_known_keys(meta, "opts[\"meta\"]", kMetaKeys)) return false;
    for (const MetaField& meta_field : kMetaFields) {
      if (!read_text(meta, meta_field.key, true, out.write.meta.*meta_field.field)) return false;
    }
  }
  if (!read_text(opts, "password", false, out.write.password)) return false;
  if (!read_compression(opts, out.write.compression) || !read_output(opts, out.output)) return false;
  return !read_locale || read_text(opts, "locale", false, out.locale);
}

}  // namespace sorvo::py
