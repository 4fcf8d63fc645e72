// What the write functions hand back to Python, and the guard that keeps C++
// exceptions out of it.
#pragma once

#include <new>

#include "core/pipeline/write_pipeline.h"
#include "core/worksheet/huge_pages.h"
#include "python/py_ref.h"
#include "python/unlocked.h"

namespace sorvo::py {

// Receives the package straight into a new bytes object of its exact size.
// Once the write has read its input the sink lets other threads run until
// `reacquire()` (or until it goes); it takes the lock back only to make the
// bytes object.
class BytesSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    char* data = unlocked_.locked([&]() -> char* {
      bytes_ = PyRef(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      return bytes_ ? PyBytes_AsString(bytes_.get()) : nullptr;
    });
    // Fresh and written once front to back: large packages take huge pages.
    if (data != nullptr) advise_huge_pages(data, size);
    return data;
  }
  void input_read() override { unlocked_.release(); }
  void reacquire() { unlocked_.reacquire(); }
  PyRef take() { return std::move(bytes_); }

 private:
  PyRef bytes_;
  Unlocked unlocked_;  // declared last: the lock is back before bytes_ goes
};

// A new list of lint dicts {"code", "message"}.
PyObject* lint_list(const LintList& lints);

// The bytes, or (bytes, lints) when `with_lints`; raises the error of a failed
// write. Takes the lock back from the sink first, and raises instead a signal
// that came meanwhile.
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
