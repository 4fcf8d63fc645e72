// The UTF-8 text of a str, for the JSON readers.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "python/py_ref.h"

namespace sorvo::py {

// An ASCII str is read where it stands. Other text is encoded here: a str
// whose characters all fit in Latin-1 (the common case of accented text) is
// taken as Latin-1, which CPython copies as it stands, and widened to UTF-8
// in one pass; any other str is encoded by CPython (which also keeps that
// UTF-8 form inside the str). The text is followed by a NUL byte either way.
class StrText {
 public:
  enum class Outcome { Ok, LoneSurrogate, Failed };  // Failed: a Python exception is set

  Outcome read(PyObject* str);
  std::string_view view() const { return {data_, size_}; }
  // Gives back the memory of text encoded here; the view is then empty.
  void release();
  static void release_text(void* self) { static_cast<StrText*>(self)->release(); }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  ByteBuffer owned_;
};

}  // namespace sorvo::py
