#include "python/typed_table.h"

#include <cmath>
#include <string>
#include <string_view>

#include "core/model/schema_reader.h"
#include "core/unicode/quoted_text.h"
#include "python/errors.h"
#include "python/py_value_source.h"

namespace sorvo::py {

namespace {

constexpr std::string_view kKindNames[] = {"string", "boolean", "number", "currency", "percent", "date"};
constexpr CellType kKindTypes[] = {CellType::String,   CellType::Boolean, CellType::Number,
                                   CellType::Currency, CellType::Percent, CellType::Date};

// Looks `key` up in a spec object; null (no exception) when the lookup fails.
PyRef lookup(PyObject* spec, const char* key) {
  PyRef k(PyUnicode_FromString(key));
  if (!k) return PyRef();
  PyRef value(PyObject_GetItem(spec, k.get()));
  if (!value) PyErr_Clear();
  return value;
}

bool spec_fault(std::string message) {
  raise_error(make_error(ErrorCode::SchemaViolation, std::move(message)));
  return false;
}

// "{where}["key"]: {description}", `where` naming the spec as the caller
// gave it: columns[i], or columns["name"] for specs by column name.
bool payload_fault(std::string_view where, const char* key, const SorvoXlsxError& error) {
  if (PyErr_Occurred()) return false;  // raised by host code the reader ran
  return spec_fault(std::string(where) + "[\"" + key + "\"]: " + error.message);
}

bool read_kind(PyObject* spec, std::string_view where, CellStore& store, ColumnKind& kind) {
  PyRef type = lookup(spec, "type");
  if (!type) {
    if (PyErr_Occurred()) return false;
    return spec_fault("column spec needs a 'type'");
  }
  if (!PyUnicode_Check(type.get())) {
    raise_conversion_error(nullptr, type.get(), "PyString");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(type.get(), &n);
  if (s == nullptr) return false;
  const std::string_view name(s, static_cast<size_t>(n));
  size_t index = 0;
  while (index < std::size(kKindNames) && kKindNames[index] != name) ++index;
  if (index == std::size(kKindNames)) {
    std::string message = "unknown column type ";
    append_quoted(message, name);
    return spec_fault(std::move(message));
  }
  kind.type = kKindTypes[index];
  kind.name = kKindNames[index];

  PyValueSource source;
  SchemaReader<PyValueSource> reader(source);
  switch (kind.type) {
    case CellType::Number:
    case CellType::Date: {
      // Absent or None: no format. Anything else must read as the schema reads a cell's format.
      PyRef format = lookup(spec, "format");
      if (!format || format.get() == Py_None) return !PyErr_Occurred();
      PyObject* value = format.get();
      Status status;
      if (kind.type == CellType::Number) {
        NumberFormat f;
        status = reader.read_number_format(value, f);
        if (!status.failed()) kind.format = store.add_number_format(f);
      } else {
        DateFormat f;
        status = reader.read_date_format(value, f);
        if (!status.failed()) kind.format = store.add_date_format(f);
      }
      if (status.failed()) return payload_fault(where, "format", status.error());
      kind.has_format = true;
      return true;
    }
    case CellType::Percent: {
      PyRef decimals = lookup(spec, "decimals");
      if (!decimals) return !PyErr_Occurred();
      PyObject* value = decimals.get();
      std::optional<uint32_t> d;
      Status status = reader.read_opt_u32(value, d);
      if (status.failed()) return payload_fault(where, "decimals", status.error());
      if (d) {
        kind.has_format = true;
        kind.format = *d;
      }
      return true;
    }
    case CellType::Currency: {
      PyRef currency = lookup(spec, "currency");
      if (!currency) {
        if (PyErr_Occurred()) return false;
        return spec_fault("currency column needs a 'currency' spec");
      }
      CurrencyFormat f;
      PyObject* value = currency.get();
      Status status = reader.read_currency_format(value, f);
      if (status.failed()) {
        raise_error(status.error());
        return false;
      }
      kind.format = store.add_currency(f);
      kind.has_format = true;
      return true;
    }
    default: return true;
  }
}

// "rows[r][c]: " or "rows[r]" (c npos): where a table fault lies, as the
// caller indexes the arguments of write_table.
std::string place(size_t row, size_t column = std::string::npos) {
  std::string out = "rows[" + std::to_string(row) + "]";
  if (column != std::string::npos) out += "[" + std::to_string(column) + "]";
  return out;
}

bool cell_type_error(PyObject* exception, size_t row, size_t column, const ColumnKind& kind, const char* takes,
                     PyObject* item) {
  const std::string message = place(row, column) + ": a " + std::string(kind.name) + " column takes " + takes +
                              ", not '" + type_name(item) + "'";
  PyErr_SetString(exception, message.c_str());
  return false;
}

bool cell_fault(size_t row, size_t column, std::string_view what) {
  raise_error(make_error(ErrorCode::SchemaViolation, place(row, column) + ": " + std::string(what)));
  return false;
}

// The UTF-8 text of a str cell; false with the fault raised for a lone surrogate.
bool cell_text(PyObject* item, size_t row, size_t column, std::string_view& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(item, &n);
  if (s == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    return cell_fault(row, column, "text is not valid UTF-8 (lone surrogate)");
  }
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

// The double of a number cell; false with the exception set. Values that are
// no real number get a TypeError naming the cell (checked only on failure:
// the common float and int pass straight through).
bool cell_double(PyObject* item, size_t row, size_t column, const ColumnKind& kind, const char* takes, double& out) {
  out = PyFloat_AsDouble(item);
  if (out == -1.0 && PyErr_Occurred()) {
    if (!real_number(item)) {
      PyErr_Clear();
      return cell_type_error(PyExc_TypeError, row, column, kind, takes, item);
    }
    if (!PyLong_Check(item) || !PyErr_ExceptionMatches(PyExc_OverflowError)) return false;  // the object's own fault
    PyErr_Clear();
    const std::string message = place(row, column) + ": int too large for a " + std::string(kind.name) + " cell";
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return false;
  }
  if (std::isfinite(out)) return true;
  return cell_fault(row, column, std::isnan(out) ? "nan is not a finite number"
                                 : out > 0       ? "inf is not a finite number"
                                                 : "-inf is not a finite number");
}

bool convert_cell(PyObject* item, size_t row, size_t column, ColumnKind& kind, CellStore& store, Cell& cell) {
  if (item == Py_None) {
    cell.type = CellType::Blank;
    return true;
  }
  cell.type = kind.type;
  cell.format = kind.format;
  if (kind.has_format) cell.flags |= Cell::kHasFormat;
  switch (kind.type) {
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
    case CellType::Currency: {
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
        const std::string message = place(row, column) + ": minor units beyond the 64-bit range";
        PyErr_SetString(PyExc_OverflowError, message.c_str());
        return false;
      }
      if (v == -1 && PyErr_Occurred()) return false;
      cell.minor_units = v;
      cell.flags &= static_cast<uint8_t>(~Cell::kHasFormat);  // a currency always has its format
      return true;
    }
    case CellType::Date:
      if (PyUnicode_Check(item)) {
        std::string_view text;
        if (!cell_text(item, row, column, text)) return false;
        if (kind.has_last_date && kind.last_date_cell.type == CellType::Number && text == kind.last_date_text) {
          cell.number = kind.last_date_cell.number;  // the same date as the row before
          return true;
        }
        store.set_text(cell, text);
        cell.flags |= Cell::kDateText;
        store.settle_date_text(cell);
        kind.last_date_text.assign(text);
        kind.last_date_cell = cell;
        kind.last_date_cell.type = cell.type == CellType::Date ? CellType::Number : CellType::String;
        kind.has_last_date = true;
        return true;
      }
      return cell_double(item, row, column, kind, "str or a real number", cell.number);
    default: return cell_double(item, row, column, kind, "a real number", cell.number);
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

std::string values_for_columns(size_t row, size_t values, size_t columns) {
  return place(row) + " has " + std::to_string(values) + (values == 1 ? " value" : " values") + " for " +
         std::to_string(columns) + (columns == 1 ? " column" : " columns");
}

}  // namespace

bool read_column_kind(PyObject* spec, std::string_view where, CellStore& store, ColumnKind& kind) {
  return read_kind(spec, where, store, kind);
}

bool read_column_kinds(PyObject* columns, CellStore& store, std::vector<ColumnKind>& kinds) {
  PyRef iterator(PyObject_GetIter(columns));
  if (!iterator) return false;
  while (PyRef spec{PyIter_Next(iterator.get())}) {
    ColumnKind kind{CellType::Blank};
    if (!read_kind(spec.get(), "columns[" + std::to_string(kinds.size()) + "]", store, kind)) return false;
    kinds.push_back(kind);
  }
  return !PyErr_Occurred();
}

bool convert_table_row(PyObject* row, size_t index, std::vector<ColumnKind>& kinds, CellStore& store) {
  // Text would be split into characters, one per column.
  const bool plain = Py_TYPE(row) == &PyTuple_Type || Py_TYPE(row) == &PyList_Type;
  if (!plain && (PyUnicode_Check(row) || PyBytes_Check(row) || PyByteArray_Check(row))) {
    const std::string message = place(index) + ": a row is a sequence of values, not '" + type_name(row) + "'";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  const Py_ssize_t length = row_length(row);
  if (length < 0 && PyErr_Occurred()) return false;
  if (length >= 0 && static_cast<size_t>(length) != kinds.size()) {
    raise_error(make_error(ErrorCode::SchemaViolation, values_for_columns(index, static_cast<size_t>(length), kinds.size())));
    return false;
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    PyRef item(row_item(row, static_cast<Py_ssize_t>(i)));
    if (!item) {
      // A row without a length that runs out of values.
      if (length >= 0 || !PyErr_ExceptionMatches(PyExc_IndexError)) return false;
      PyErr_Clear();
      raise_error(make_error(ErrorCode::SchemaViolation, values_for_columns(index, i, kinds.size())));
      return false;
    }
    Cell cell;
    if (!convert_cell(item.get(), index, i, kinds[i], store, cell)) return false;
    store.cells.push_back(cell);
  }
  return true;
}

}  // namespace sorvo::py
