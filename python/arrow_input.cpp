/*
 * Turns objects offering the Arrow PyCapsule protocol into an ArrowSource, reads the header and
 * columns arguments into TableOptions, and drives the table writer batch by batch. The stream
 * method is tried before the array method. Each capsule's struct is copied out, and its release
 * callback is cleared so that the engine alone owns the data. Column overrides are read either by
 * name from a dict or by position from a sequence, and each is appended to options.overrides, with
 * its formats gathered in options.formats. Batches render without the interpreter lock; C++
 * exceptions and engine errors become Python exceptions after the lock is retaken.
 */
#include "python/arrow_input.h"

#include <new>
#include <string>
#include <string_view>

#include "python/errors.h"
#include "python/typed_table.h"
#include "python/unlocked.h"

namespace sorvo::py {

namespace {

// Calls `data.<method>()`: 1 with the result, 0 when `data` has no such
// method, -1 with the exception set.
int call_protocol(PyObject* data, const char* method, PyRef& result) {
  // Only AttributeError counts as "no such method". It is cleared and reported as 0 so the caller
  // can try the next protocol method; any other failure propagates.
  PyRef function(PyObject_GetAttrString(data, method));
  if (!function) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  result = PyRef(PyObject_CallNoArgs(function.get()));
  return result ? 1 : -1;
}

// Moves the struct out of a capsule named `name`: the capsule keeps an
// empty struct (its release callback null), which its destructor leaves be.
template <class T>
bool take_capsule(PyObject* capsule, const char* name, const char* method, T& out) {
  // The name is checked as well, so a capsule of another kind is refused with TypeError instead of
  // being read as the wrong struct.
  if (!PyCapsule_IsValid(capsule, name)) {
    PyErr_Format(PyExc_TypeError, "%s() returned a '%s' object where a capsule named '%s' was expected", method,
                 type_name(capsule).c_str(), name);
    return false;
  }
  auto* held = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
  // A null pointer here comes with the exception already set by the capsule call.
  if (held == nullptr) return false;
  // A null release marks a struct that was already moved out, for instance when the same capsule
  // is handed over a second time.
  if (held->release == nullptr) {
    PyErr_Format(PyExc_ValueError, "the '%s' capsule of %s() was already consumed", name, method);
    return false;
  }
  out = *held;
  held->release = nullptr;
  return true;
}

bool take_array_pair(PyObject* pair, std::optional<arrow::ArrowSource>& out) {
  constexpr const char* kMethod = "__arrow_c_array__";
  if (!PyTuple_Check(pair) || PyTuple_Size(pair) != 2) {
    PyErr_Format(PyExc_TypeError, "%s() returned a '%s' object where a (schema, array) tuple was expected", kMethod,
                 type_name(pair).c_str());
    return false;
  }
  ArrowSchema schema{};
  if (!take_capsule(PyTuple_GetItem(pair, 0), "arrow_schema", kMethod, schema)) return false;
  arrow::OwnedSchema schema_owner(schema);  // released if the array cannot be had
  ArrowArray array{};
  if (!take_capsule(PyTuple_GetItem(pair, 1), "arrow_array", kMethod, array)) return false;
  // Once the array is in hand, the schema is taken back from its owner and the owner told to
  // forget it, so it is released neither here nor twice after moving into out.
  schema = schema_owner.get();
  schema_owner.forget();
  out.emplace(schema, array);
  return true;
}

// `where` names the override in messages (see column_place).
bool read_override(PyObject* value, std::string_view where, CellStore& formats, arrow::ColumnOverride& given) {
  // None keeps the inferred type for that column rather than overriding it.
  if (value == Py_None) {
    given.keep_inferred = true;
    return true;
  }
  TableColumn column;
  // Only the cell format of the parsed column is kept; the formats it refers to are registered in
  // the shared store passed in.
  if (!read_table_column(value, where, formats, column)) return false;
  given.cell = column.cell;
  return true;
}

bool read_overrides_by_name(PyObject* columns, arrow::TableOptions& options) {
  PyRef items(PyDict_Items(columns));  // a copy: reading an override may run code that changes the dict
  if (!items) return false;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    // PyTuple_GetItem sets an exception when it fails, so a null item, key or value returns false
    // with that exception set.
    PyObject* key = item != nullptr ? PyTuple_GetItem(item, 0) : nullptr;
    PyObject* value = item != nullptr ? PyTuple_GetItem(item, 1) : nullptr;
    if (key == nullptr || value == nullptr) return false;
    if (!PyUnicode_Check(key)) {
      raise_conversion_error(nullptr, key, "PyString");
      return false;
    }
    Py_ssize_t n = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key, &n);
    if (name == nullptr) return false;
    arrow::ColumnOverride& given = options.overrides.emplace_back();
    given.by_name = true;
    given.name.assign(name, static_cast<size_t>(n));
    if (!read_override(value, column_place(given.name), options.formats, given)) return false;
  }
  return true;
}

bool read_overrides_by_position(PyObject* columns, arrow::TableOptions& options) {
  PyRef items(PySequence_List(columns));
  if (!items) return false;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* value = PyList_GetItem(items.get(), i);
    if (value == nullptr) return false;
    arrow::ColumnOverride& given = options.overrides.emplace_back();
    // An index beyond the 32-bit range is clamped to 0xFFFFFFFF rather than wrapped round to a
    // small position.
    given.position = static_cast<uint32_t>(i < 0xFFFFFFFF ? i : 0xFFFFFFFF);
    if (!read_override(value, column_place(static_cast<size_t>(i)), options.formats, given)) return false;
  }
  return true;
}

}  // namespace

bool take_arrow_source(PyObject* data, std::optional<arrow::ArrowSource>& out) {
  PyRef result;
  // The stream method wins. The array method is tried only when the object has no
  // __arrow_c_stream__ attribute at all.
  int called = call_protocol(data, "__arrow_c_stream__", result);
  if (called < 0) return false;
  if (called > 0) {
    ArrowArrayStream stream{};
    if (!take_capsule(result.get(), "arrow_array_stream", "__arrow_c_stream__", stream)) return false;
    out.emplace(stream);
    return true;
  }
  called = call_protocol(data, "__arrow_c_array__", result);
  if (called < 0) return false;
  if (called > 0) return take_array_pair(result.get(), out);
  // With neither method available, TypeError names ArrowArrayStream as the expected type.
  raise_conversion_error("data", data, "ArrowArrayStream");
  return false;
}

bool read_table_arguments(PyObject* header, PyObject* columns, arrow::TableOptions& options) {
  if (header != nullptr) {
    if (!PyBool_Check(header)) {
      raise_conversion_error("header", header, "PyBool");
      return false;
    }
    // The header is set only when given; when absent, the default in options stays.
    options.header = header == Py_True;
  }
  if (columns == nullptr || columns == Py_None) return true;
  // A dict is checked before list and tuple. Any other sequence, such as a range, is refused with
  // TypeError naming PyList.
  if (PyDict_Check(columns)) return read_overrides_by_name(columns, options);
  if (PyList_Check(columns) || PyTuple_Check(columns)) return read_overrides_by_position(columns, options);
  raise_conversion_error("columns", columns, "PyList");
  return false;
}

bool write_table_batches(arrow::ArrowTableWriter& table, WorkbookWriter& writer) {
  for (;;) {
    // A true value means more batches remain, false means the table is done; the loop runs until
    // then or an error.
    Result<bool> step = false;
    bool no_memory = false;
    bool internal = false;
    // The batch's buffers belong to the stream until it is released, and the
    // writer is held by this call: nothing here needs the interpreter.
    {
      Unlocked unlocked;
      unlocked.release();
      // Exceptions are caught inside the unlocked block and carried out in flags, because
      // PyErr_NoMemory and the other error calls need the lock, which is back only after this
      // block.
      try {
        step = table.write_next_batch(writer);
      } catch (const std::bad_alloc&) {
        no_memory = true;
      } catch (...) {
        internal = true;
      }
    }
    if (no_memory) {
      PyErr_NoMemory();
      return false;
    }
    if (internal) {
      PyErr_SetString(PyExc_RuntimeError, "sorvo_xlsx: internal error");
      return false;
    }
    if (step.failed()) {
      raise_error(step.error());
      return false;
    }
    // Checked with the lock held after each batch, so Ctrl-C stops the write between batches
    // rather than in the middle of one.
    if (interrupted()) return false;  // the rows written so far stay
    if (!step.value()) return true;
  }
}

}  // namespace sorvo::py
