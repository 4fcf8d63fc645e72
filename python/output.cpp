/*
 * Connects the engine's output sinks to Python objects. FileObjectSink pushes bytes through a file
 * object's write() in a loop until every byte is taken. open_output and CallSink::choose pick
 * between that sink, a FileSink for a path and the bytes sink. spool_directory finds a folder for
 * a spool file. package_result turns the engine's Result into bytes or None, plus the lint list
 * when asked. It takes the lock back from the sink before it touches any Python object.
 */
#include "python/output.h"

#include "core/package/file_sink.h"
#include "python/errors.h"

// The limited API of 3.10 has PyMemoryView_FromMemory but not the flag.
#ifndef PyBUF_READ
#define PyBUF_READ 0x100
#endif

namespace sorvo::py {

namespace {

// A failure whose Python exception is already set; raise_error keeps it.
SorvoXlsxError python_failure() { return make_error(ErrorCode::HostException, "the file object failed"); }

}  // namespace

// Each pass wraps the bytes still unwritten in a read-only memoryview and advances by the count
// write() returns. For example, with 10 bytes and a return of 4, the next pass offers the
// remaining 6.
Status FileObjectSink::write(const char* data, size_t size) {
  // Python is called with the lock held, whether or not the write runs
  // without it.
  return with_lock([&]() -> Status {
    while (size != 0) {
      PyRef view(PyMemoryView_FromMemory(const_cast<char*>(data), static_cast<Py_ssize_t>(size), PyBUF_READ));
      if (!view) return python_failure();
      PyRef result(PyObject_CallMethod(file_.get(), "write", "O", view.get()));
      // The engine's memory must not be reachable once the call is over; an
      // exception of write() is kept over one of the release.
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      // write()'s exception is set aside so that release() runs with nothing pending; release()'s
      // own exception is then cleared and write()'s is put back.
      PyErr_Fetch(&type, &value, &traceback);
      PyRef released(PyObject_CallMethod(view.get(), "release", nullptr));
      if (type != nullptr) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return python_failure();
      }
      if (!released) return python_failure();
      // None ends the whole loop at once, however many bytes were still left.
      if (result.get() == Py_None) return {};
      if (!PyLong_Check(result.get())) {
        const std::string message = "write() of the output returned '" + type_name(result.get()) + "', not an int";
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return python_failure();
      }
      const long long n = PyLong_AsLongLong(result.get());
      if (n == -1 && PyErr_Occurred()) return python_failure();
      // A count of zero would leave `data` where it is and loop forever; a count above `size`
      // would step past the buffer.
      if (n <= 0 || static_cast<unsigned long long>(n) > size) {
        const std::string message = "write() of the output took " + std::to_string(n) + " of " +
                                    std::to_string(size) + " bytes";
        PyErr_SetString(PyExc_OSError, message.c_str());
        return python_failure();
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  });
}

Status FileObjectSink::close() {
  return with_lock([&]() -> Status {
    // A file object without flush() needs nothing at close; the object itself is never closed
    // here.
    if (!PyObject_HasAttrString(file_.get(), "flush")) return {};
    PyRef result(PyObject_CallMethod(file_.get(), "flush", nullptr));
    if (!result) return python_failure();
    return {};
  });
}

std::unique_ptr<OutputSink> open_output(const OutputTarget& target, bool open_now) {
  // A file object is used before any path in `target`. Without `open_now` the FileSink is returned
  // unopened.
  if (target.file) return std::make_unique<FileObjectSink>(target.file.get());
  auto file = std::make_unique<FileSink>(target.path, release_gil_hooks());
  if (open_now) {
    Status opened = file->open();
    if (opened.failed()) {
      // Sets the Python exception so that the nullptr return matches the contract.
      raise_error(opened.error());
      return nullptr;
    }
  }
  return file;
}

bool spool_directory(const OutputTarget& target, std::string& out) {
  if (!target.file) {
    const size_t slash = target.path.rfind('/');
    // Only '/' separates folders. For example, "out/book.xlsx" gives "out", "book.xlsx" gives "."
    // and "/book.xlsx" gives "/".
    out = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.path.substr(0, slash);
    return true;
  }
  PyRef tempfile(PyImport_ImportModule("tempfile"));
  if (!tempfile) return false;
  PyRef directory(PyObject_CallMethod(tempfile.get(), "gettempdir", nullptr));
  if (!directory) return false;
  // Encoded with the file system's encoding, the same form a path target holds; each failure
  // returns with Python's exception pending.
  PyRef encoded(PyUnicode_EncodeFSDefault(directory.get()));
  if (!encoded) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool CallSink::choose(const OutputTarget& target, bool open_now) {
  // With no output, output_ stays null and the bytes sink takes the package.
  if (!target.set) return true;
  output_ = open_output(target, open_now);
  return output_ != nullptr;
}

PyObject* lint_list(const LintList& lints) {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (const Lint& lint : lints) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    const std::string_view code = lint_code_name(lint.code);
    PyRef code_text(PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
    PyRef message(PyUnicode_FromStringAndSize(lint.message.data(), static_cast<Py_ssize_t>(lint.message.size())));
    // On any failure the partly built list and dict are dropped by their PyRefs.
    if (!code_text || !message) return nullptr;
    if (PyDict_SetItemString(dict.get(), "code", code_text.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "message", message.get()) < 0 || PyList_Append(list.get(), dict.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

PyObject* package_result(Result<LintList>& result, CallSink& sink, bool with_lints) {
  sink.reacquire();
  // A failed write is discarded before the signal check, so its output is dropped even when a
  // signal is raised instead.
  if (result.failed()) sink.discard();
  if (interrupted()) return nullptr;  // a package in memory is dropped with the sink
  if (result.failed()) return raise_error(result.error());
  PyRef value;
  if (sink.has_output()) {
    value = PyRef::borrow(Py_None);
  } else {
    value = sink.take_bytes();
    // An empty result with no exception pending is reported as MemoryError, so every null return
    // has an exception set.
    if (!value) return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
  }
  if (!with_lints) return value.release();
  PyRef lints(lint_list(result.value()));
  if (!lints) return nullptr;
  return PyTuple_Pack(2, value.get(), lints.get());
}

}  // namespace sorvo::py
