/*
 * Gets a Python str as UTF-8 text followed by a NUL. ASCII strings and strings beyond Latin-1
 * reuse the UTF-8 buffer that CPython caches in the str, which lives only as long as the str.
 * Latin-1 text is widened into owned_ instead. view() shows the result, and release() frees
 * owned_.
 */
#include "python/str_text.h"

#include <cstring>
#include <new>

#include "core/model/json_text.h"
#include "core/model/latin1_text.h"

namespace sorvo::py {

StrText::Outcome StrText::read(PyObject* str) {
  PyRef ascii(PyObject_CallMethod(str, "isascii", nullptr));
  if (!ascii) return Outcome::Failed;
  if (ascii.get() != Py_True) {
    PyRef latin1(PyUnicode_AsLatin1String(str));
    if (latin1) {
      char* bytes = PyBytes_AsString(latin1.get());
      const Py_ssize_t n = PyBytes_Size(latin1.get());
      if (bytes == nullptr || n < 0) return Outcome::Failed;
      const auto size = static_cast<size_t>(n);
      // Room for every character doubled, the NUL and the parser's padding;
      // pages not written are never touched.
      owned_.reserve(2 * size + 1 + kJsonPadding);
      // Each byte of 0x80 or above becomes two UTF-8 bytes: "é", one Latin-1 byte, becomes two.
      // size_ is the written length, at most 2 * size.
      size_ = latin1_to_utf8(reinterpret_cast<const unsigned char*>(bytes), size, owned_.data());
      std::memset(owned_.data() + size_, 0, 1 + kJsonPadding);
      data_ = owned_.data();
      return Outcome::Ok;
    }
    // Any failure other than an unencodable character is passed on.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return Outcome::Failed;
    PyErr_Clear();  // characters beyond Latin-1: CPython's own encoding below
  }
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(str, &n);
  if (text == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return Outcome::Failed;
    PyErr_Clear();
    // A lone surrogate has no UTF-8 form, so it gets its own outcome with no exception left
    // pending.
    return Outcome::LoneSurrogate;
  }
  data_ = text;
  size_ = static_cast<size_t>(n);
  return Outcome::Ok;
}

void StrText::release() {
  owned_ = ByteBuffer();
  data_ = nullptr;
  size_ = 0;
}

}  // namespace sorvo::py
