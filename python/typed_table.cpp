#include "python/typed_table.h"

#include <string>
#include <string_view>

#include "core/table/table_cells.h"
#include "python/errors.h"
#include "python/py_value_source.h"

namespace sorvo::py {

namespace {

// A column's object as the engine's column type reader sees it. Fields are looked up by
// subscript, so any mapping serves; a lookup that fails for any reason counts
// as an absent field.
class PyColumnFields {
 public:
  using Source = PyValueSource;

  explicit PyColumnFields(PyObject* object) : object_(object) {}

  Source& source() { return source_; }

  Status find(const char* key, PyObject*& out, bool& found) {
    PyRef name(PyUnicode_FromString(key));
    if (!name) return host_fault();
    value_ = PyRef(PyObject_GetItem(object_, name.get()));
    if (!value_) PyErr_Clear();
    found = static_cast<bool>(value_);
    out = value_.get();
    return {};
  }

  Status type_text(PyObject*& value, std::string_view& out) {
    if (!PyUnicode_Check(value)) {
      raise_conversion_error(nullptr, value, "PyString");
      return host_fault();
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(value, &n);
    if (s == nullptr) return host_fault();
    out = std::string_view(s, static_cast<size_t>(n));
    return {};
  }

  bool is_null(PyObject*& value) const { return value == Py_None; }

 private:
  // A Python exception is pending: raise_error keeps it.
  static SorvoXlsxError host_fault() { return python_exception_pending(); }

  PyObject* object_;
  PyRef value_;  // the last field looked up
  PyValueSource source_;
};

bool raise_fault(const SorvoXlsxError& error) {
  raise_error(error);
  return false;
}

bool cell_type_error(PyObject* exception, size_t row, size_t column, const TableColumn& kind, const char* takes,
                     PyObject* item) {
  const std::string message = table_place(row, column) + ": a " + std::string(kind.name) + " column takes " + takes +
                              ", not '" + type_name(item) + "'";
  PyErr_SetString(exception, message.c_str());
  return false;
}

// The faults of a cell's value, kept out of the conversions they end so
// that those stay small enough to be inlined.
bool text_fault(size_t row, size_t column) {
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  return raise_fault(cell_fault(row, column, "text is not valid UTF-8 (lone surrogate)"));
}

bool number_fault(size_t row, size_t column, double value) { return raise_fault(not_finite_fault(row, column, value)); }

// The UTF-8 text of a str cell; false with the fault raised for a lone surrogate.
bool cell_text(PyObject* item, size_t row, size_t column, std::string_view& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(item, &n);
  if (s == nullptr) return text_fault(row, column);
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

// Whether the host can turn `item` into a double: a float, an int, or an
// object with its own __float__ or __index__ (whose faults are its own).
bool real_number(PyObject* item) {
  if (PyFloat_Check(item) || PyLong_Check(item)) return true;
  PyTypeObject* type = Py_TYPE(item);
  return PyType_GetSlot(type, Py_nb_float) != nullptr || PyType_GetSlot(type, Py_nb_index) != nullptr;
}

// Sets the number of a number, percent or date cell; false with the
// exception set. Values that are no real number get a TypeError naming the
// cell (checked only on failure: the common float and int pass straight through).
bool cell_number(PyObject* item, size_t row, size_t column, const TableColumn& kind, const char* takes, Cell& cell) {
  const double value = PyFloat_AsDouble(item);
  if (value == -1.0 && PyErr_Occurred()) {
    if (!real_number(item)) {
      PyErr_Clear();
      return cell_type_error(PyExc_TypeError, row, column, kind, takes, item);
    }
    if (!PyLong_Check(item) || !PyErr_ExceptionMatches(PyExc_OverflowError)) return false;  // the object's own fault
    PyErr_Clear();
    const std::string message = table_place(row, column) + ": int too large for a " + std::string(kind.name) + " cell";
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return false;
  }
  if (set_number(cell, value)) return true;
  return number_fault(row, column, value);
}

// Sets a currency cell's amount in minor units; false with the exception set.
bool cell_minor_units(PyObject* item, size_t row, size_t column, const TableColumn& kind, Cell& cell) {
  PyRef index;
  if (Py_TYPE(item) == &PyLong_Type) {
    index = PyRef::borrow(item);
  } else {
    // True is an int to the host, never an amount; floats would lose cents.
    if (PyBool_Check(item) || !PyIndex_Check(item)) {
      return cell_type_error(PyExc_TypeError, row, column, kind, "an int of minor units", item);
    }
    index = PyRef(PyNumber_Index(item));
    if (!index) return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow != 0) {
    const std::string message = table_place(row, column) + ": minor units beyond the 64-bit range";
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return false;
  }
  if (v == -1 && PyErr_Occurred()) return false;
  cell.minor_units = v;
  return true;
}

// Makes `cell` out of one value of a row: None is a blank cell, any other
// value must be one its column takes.
bool convert_cell(PyObject* item, size_t row, size_t column, TableColumn& kind, CellStore& store, Cell& cell) {
  if (item == Py_None) return true;  // `cell` is blank
  cell = kind.cell;
  switch (cell.type) {
    case CellType::String: {
      if (!PyUnicode_Check(item)) return cell_type_error(PyExc_TypeError, row, column, kind, "str", item);
      std::string_view text;
      if (!cell_text(item, row, column, text)) return false;
      store.set_text(cell, text);
      return true;
    }
    case CellType::Boolean:
      if (!PyBool_Check(item)) return cell_type_error(PyExc_TypeError, row, column, kind, "bool", item);
      cell.boolean = item == Py_True;
      return true;
    case CellType::Currency: return cell_minor_units(item, row, column, kind, cell);
    case CellType::Date:
      if (PyUnicode_Check(item)) {
        std::string_view text;
        if (!cell_text(item, row, column, text)) return false;
        set_date_text(kind, text, store, cell);
        return true;
      }
      return cell_number(item, row, column, kind, "str or a real number", cell);
    default: return cell_number(item, row, column, kind, "a real number", cell);
  }
}

// The number of values in a row, or -1 (no exception) when it has no length.
Py_ssize_t row_length(PyObject* row) {
  if (PyList_Check(row)) return PyList_Size(row);
  if (PyTuple_Check(row)) return PyTuple_Size(row);
  const Py_ssize_t n = PyObject_Size(row);
  if (n < 0 && PyErr_ExceptionMatches(PyExc_TypeError)) PyErr_Clear();
  return n;
}

// Fetches item `i` of a row: lists and tuples directly, anything else by
// integer subscript. Returns a new reference, or null with the exception set.
PyObject* row_item(PyObject* row, Py_ssize_t i) {
  if (PyList_Check(row) && i < PyList_Size(row)) {
    PyObject* item = PyList_GetItem(row, i);
    Py_XINCREF(item);
    return item;
  }
  if (PyTuple_Check(row) && i < PyTuple_Size(row)) {
    PyObject* item = PyTuple_GetItem(row, i);
    Py_XINCREF(item);
    return item;
  }
  PyRef index(PyLong_FromSsize_t(i));
  if (!index) return nullptr;
  return PyObject_GetItem(row, index.get());
}

}  // namespace

bool read_table_column(PyObject* object, std::string_view where, CellStore& store, TableColumn& column) {
  PyColumnFields view(object);
  Status status = read_column_type(view, where, store, column);
  return !status.failed() || raise_fault(status.error());
}

bool read_table_columns(PyObject* columns, CellStore& store, std::vector<TableColumn>& out) {
  PyRef iterator(PyObject_GetIter(columns));
  if (!iterator) return false;
  while (PyRef object{PyIter_Next(iterator.get())}) {
    TableColumn& column = out.emplace_back();
    if (!read_table_column(object.get(), column_place(out.size() - 1), store, column)) return false;
  }
  return !PyErr_Occurred();
}

bool convert_table_row(PyObject* row, size_t index, std::vector<TableColumn>& columns, CellStore& store) {
  // Text would be split into characters, one per column.
  const bool plain = Py_TYPE(row) == &PyTuple_Type || Py_TYPE(row) == &PyList_Type;
  if (!plain && (PyUnicode_Check(row) || PyBytes_Check(row) || PyByteArray_Check(row))) {
    const std::string message = table_place(index) + ": a row is a sequence of values, not '" + type_name(row) + "'";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  const Py_ssize_t length = row_length(row);
  if (length < 0 && PyErr_Occurred()) return false;
  if (length >= 0 && static_cast<size_t>(length) != columns.size()) {
    return raise_fault(row_length_fault(index, static_cast<size_t>(length), columns.size()));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    PyRef item(row_item(row, static_cast<Py_ssize_t>(i)));
    if (!item) {
      // A row without a length that runs out of values.
      if (length >= 0 || !PyErr_ExceptionMatches(PyExc_IndexError)) return false;
      PyErr_Clear();
      return raise_fault(row_length_fault(index, i, columns.size()));
    }
    Cell cell;
    if (!convert_cell(item.get(), index, i, columns[i], store, cell)) return false;
    store.cells.push_back(cell);
  }
  return true;
}

}  // namespace sorvo::py
