// What the write functions hand back to Python or write to opts["output"],
// and the guard that keeps C++ exceptions out of Python.
#pragma once

#include <memory>
#include <new>
#include <string>

#include "core/base/huge_pages.h"
#include "core/package/output_sink.h"
#include "python/options.h"
#include "python/py_ref.h"
#include "python/unlocked.h"

namespace sorvo::py {

// Receives the package straight into a new bytes object of its exact size,
// taking the interpreter lock only to make the bytes object when the write
// runs without it.
class BytesSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    char* data = with_lock([&]() -> char* {
      bytes_ = PyRef(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      return bytes_ ? PyBytes_AsString(bytes_.get()) : nullptr;
    });
    // Fresh and written once front to back: large packages take huge pages.
    if (data != nullptr) advise_huge_pages(data, size);
    return data;
  }
  PyRef take() { return std::move(bytes_); }

 private:
  PyRef bytes_;
};

// Writes the package to a Python file object through its write() method,
// front to back (it is never asked to seek), then calls its flush() when it
// has one, taking the interpreter lock for those calls. Each write() gets a
// memoryview of the engine's bytes that is released when the call returns.
// A write() that returns None counts as having taken everything. A failed
// write leaves in the object what it took.
class FileObjectSink final : public OutputSink {
 public:
  explicit FileObjectSink(PyObject* file) : file_(PyRef::borrow(file)) {}
  bool streams() const override { return true; }
  Status write(const char* data, size_t size) override;
  Status close() override;

 private:
  PyRef file_;
};

// The sink of opts["output"]: the file at a path (opened by the first write
// when `open_now` is false) or a file object; nullptr with an exception set
// when the path cannot be opened.
std::unique_ptr<OutputSink> open_output(const OutputTarget& target, bool open_now);

// The folder for a streamed package's spool file: the target path's own,
// or the temporary folder of Python's tempfile module for a file object.
// Empty with an exception set on failure.
bool spool_directory(const OutputTarget& target, std::string& out);

// The sink of a write: a new bytes object, or opts["output"]. Once the write
// has read its input the sink lets other threads run until `reacquire()`
// (or until it goes).
class CallSink final : public OutputSink {
 public:
  // Settles the output (none: a bytes object); a path is opened at once when
  // `open_now`, otherwise by the first byte written, so that a write that
  // fails before its package is complete leaves an existing file as it was.
  // Returns false with an exception set when the output cannot be opened.
  bool choose(const OutputTarget& target, bool open_now = false);
  bool has_output() const { return output_ != nullptr; }
  PyRef take_bytes() { return bytes_.take(); }
  void reacquire() { unlocked_.reacquire(); }

  bool streams() const override { return output_ ? output_->streams() : false; }
  char* allocate(size_t size) override { return output_ ? output_->allocate(size) : bytes_.allocate(size); }
  Status write(const char* data, size_t size) override { return output_->write(data, size); }
  Status write_from(const SpoolFile& spool, uint64_t offset, uint64_t size) override {
    return output_->write_from(spool, offset, size);
  }
  Status close() override { return output_ ? output_->close() : Status(); }
  void discard() override {
    if (output_) output_->discard();
  }
  void input_read() override { unlocked_.release(); }

 private:
  BytesSink bytes_;
  std::unique_ptr<OutputSink> output_;
  Unlocked unlocked_;  // declared last: the lock is back before the output and the bytes go
};

// A new list of lint dicts {"code", "message"}.
PyObject* lint_list(const LintList& lints);

// The result of a write: its bytes, or None when it went to an output; with
// the lints when `with_lints`. Takes the lock back from the sink first. A
// failed write raises its error after discarding what reached the output; a
// signal that came meanwhile is raised instead of the result.
PyObject* package_result(Result<LintList>& result, CallSink& sink, bool with_lints);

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
