// What the write functions hand back to Python, and the guard that keeps C++
// exceptions out of it.
#pragma once

#include <new>

#include "core/pipeline/write_pipeline.h"
#include "core/worksheet/huge_pages.h"
#include "python/py_ref.h"

namespace sorvo::py {

// Receives the package straight into a new bytes object of its exact size.
class BytesSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    bytes_ = PyRef(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!bytes_) return nullptr;
    char* data = PyBytes_AsString(bytes_.get());
    // Fresh and written once front to back: large packages take huge pages.
    if (data != nullptr) advise_huge_pages(data, size);
    return data;
  }
  PyRef take() { return std::move(bytes_); }

 private:
  PyRef bytes_;
};

// A new list of lint dicts {"code", "message"}.
PyObject* lint_list(const LintList& lints);

// The bytes, or (bytes, lints) when `with_lints`; raises the error of a failed write.
PyObject* package_result(Result<LintList>& result, BytesSink& sink, bool with_lints);

// Runs `body`, turning any C++ exception (only allocation can throw) into a
// Python exception.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "sorvo_xlsx: internal error");
    return nullptr;
  }
}

}  // namespace sorvo::py
