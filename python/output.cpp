#include "python/output.h"

#include "python/errors.h"

namespace sorvo::py {

PyObject* lint_list(const LintList& lints) {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (const Lint& lint : lints) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    const std::string_view code = lint_code_name(lint.code);
    PyRef code_text(PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
    PyRef message(PyUnicode_FromStringAndSize(lint.message.data(), static_cast<Py_ssize_t>(lint.message.size())));
    if (!code_text || !message) return nullptr;
    if (PyDict_SetItemString(dict.get(), "code", code_text.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "message", message.get()) < 0 || PyList_Append(list.get(), dict.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

PyObject* package_result(Result<LintList>& result, BytesSink& sink, bool with_lints) {
  sink.reacquire();
  if (interrupted()) return nullptr;  // the package is dropped with the sink
  if (result.failed()) return raise_error(result.error());
  PyRef bytes = sink.take();
  if (!bytes) return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
  if (!with_lints) return bytes.release();
  PyRef lints(lint_list(result.value()));
  if (!lints) return nullptr;
  return PyTuple_Pack(2, bytes.get(), lints.get());
}

}  // namespace sorvo::py
