/*
 * Converts engine errors into Python exceptions, and builds TypeError messages about argument
 * types. raise_error picks MemoryError, SystemError, OSError or the module's own class by error
 * code. For the module's own class, it attaches code and message attributes to the instance before
 * raising it. type_name falls back to "object" rather than failing, so it can serve while another
 * error message is being built.
 */
#include "python/errors.h"

#include <cerrno>
#include <string>

namespace sorvo::py {

PyObject* error_class() {
  // Created once and kept for the life of the process; a failed creation leaves it null, so the
  // next call tries again.
  static PyObject* cls = nullptr;
  if (cls == nullptr) {
    cls = PyErr_NewExceptionWithDoc("sorvo_xlsx.SorvoXlsxError",
                                    "Fatal validate/write fault. Carries `.code` (stable string) and `.message`.",
                                    PyExc_Exception, nullptr);
  }
  return cls;
}

PyObject* raise_error(const SorvoXlsxError& error) {
  // An exception already pending, such as one raised by host code during the engine call, is kept
  // and the engine error is dropped.
  if (PyErr_Occurred()) return nullptr;
  if (error.code == ErrorCode::OutOfMemory) return PyErr_NoMemory();
  if (is_outcome(error.code)) {
    // Outcomes are taken care of inside the engine, and HostException comes
    // with an exception set: reaching here is a fault of the module itself.
    const std::string message = "internal outcome " + std::string(error_code_name(error.code)) +
                                " reached the caller without an exception set";
    PyErr_SetString(PyExc_SystemError, message.c_str());
    return nullptr;
  }
  if (error.code == ErrorCode::Io) {
    // OSError (or the subclass its errno stands for) naming the file.
    errno = error.os_error;
    return PyErr_SetFromErrnoWithFilename(PyExc_OSError, error.message.c_str());
  }
  PyObject* cls = error_class();
  if (cls == nullptr) return nullptr;
  PyRef message(PyUnicode_FromStringAndSize(error.message.data(), static_cast<Py_ssize_t>(error.message.size())));
  if (!message) return nullptr;
  // The class is called with the message so that str() of the exception shows it; the code and
  // message attributes are added afterwards.
  PyRef instance(PyObject_CallFunctionObjArgs(cls, message.get(), nullptr));
  if (!instance) return nullptr;
  const std::string_view code = error_code_name(error.code);
  PyRef code_text(PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
  if (!code_text) return nullptr;
  if (PyObject_SetAttrString(instance.get(), "code", code_text.get()) < 0) return nullptr;
  if (PyObject_SetAttrString(instance.get(), "message", message.get()) < 0) return nullptr;
  // PyErr_SetObject takes its own reference, so the PyRef may drop the instance on return.
  PyErr_SetObject(cls, instance.get());
  return nullptr;
}

std::string type_name(PyObject* value) {
  PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (s == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return std::string(s, static_cast<size_t>(n));
}

PyObject* raise_conversion_error(const char* argument, PyObject* value, const char* target) {
  std::string message;
  if (argument != nullptr) message = std::string("argument '") + argument + "': ";
  message += "'" + type_name(value) + "' object cannot be converted to '" + target + "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

}  // namespace sorvo::py
