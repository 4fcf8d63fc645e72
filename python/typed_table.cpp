#include "python/typed_table.h"

#include <string_view>

#include "core/model/schema_reader.h"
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

bool read_kind(PyObject* spec, CellStore& store, ColumnKind& kind) {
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

  PyValueSource source;
  SchemaReader<PyValueSource> reader(source);
  switch (kind.type) {
    case CellType::Number:
    case CellType::Date: {
      // An unreadable format counts as no format.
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
      kind.has_format = !status.failed();
      PyErr_Clear();
      return true;
    }
    case CellType::Percent: {
      PyRef decimals = lookup(spec, "decimals");
      if (!decimals || !PyLong_Check(decimals.get()) || PyBool_Check(decimals.get())) return !PyErr_Occurred();
      const unsigned long long d = PyLong_AsUnsignedLongLong(decimals.get());
      if (d == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return true;
      }
      if (d <= 0xFFFFFFFFull) {
        kind.has_format = true;
        kind.format = static_cast<uint32_t>(d);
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

bool convert_cell(PyObject* item, ColumnKind& kind, CellStore& store, Cell& cell) {
  if (item == Py_None) {
    cell.type = CellType::Blank;
    return true;
  }
  cell.type = kind.type;
  cell.format = kind.format;
  if (kind.has_format) cell.flags |= Cell::kHasFormat;
  switch (kind.type) {
    case CellType::String: {
      if (!PyUnicode_Check(item)) {
        raise_conversion_error(nullptr, item, "PyString");
        return false;
      }
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(item, &n);
      if (s == nullptr) return false;
      store.set_text(cell, std::string_view(s, static_cast<size_t>(n)));
      return true;
    }
    case CellType::Boolean:
      if (!PyBool_Check(item)) {
        raise_conversion_error(nullptr, item, "PyBool");
        return false;
      }
      cell.boolean = item == Py_True;
      return true;
    case CellType::Currency: {
      PyRef index(PyNumber_Index(item));
      if (!index) return false;
      const long long v = PyLong_AsLongLong(index.get());
      if (v == -1 && PyErr_Occurred()) return false;
      cell.minor_units = v;
      cell.flags &= static_cast<uint8_t>(~Cell::kHasFormat);  // a currency always has its format
      return true;
    }
    case CellType::Date:
      if (PyUnicode_Check(item)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(item, &n);
        if (s == nullptr) return false;
        const std::string_view text(s, static_cast<size_t>(n));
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
      [[fallthrough]];
    default: {
      const double d = PyFloat_AsDouble(item);
      if (d == -1.0 && PyErr_Occurred()) return false;
      cell.number = d;
      return true;
    }
  }
}

}  // namespace

bool read_column_kind(PyObject* spec, CellStore& store, ColumnKind& kind) { return read_kind(spec, store, kind); }

bool read_column_kinds(PyObject* columns, CellStore& store, std::vector<ColumnKind>& kinds) {
  PyRef iterator(PyObject_GetIter(columns));
  if (!iterator) return false;
  while (PyRef spec{PyIter_Next(iterator.get())}) {
    ColumnKind kind{CellType::Blank};
    if (!read_kind(spec.get(), store, kind)) return false;
    kinds.push_back(kind);
  }
  return !PyErr_Occurred();
}

bool convert_table_row(PyObject* row, std::vector<ColumnKind>& kinds, CellStore& store) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    PyRef item(row_item(row, static_cast<Py_ssize_t>(i)));
    if (!item) return false;
    Cell cell;
    if (!convert_cell(item.get(), kinds[i], store, cell)) return false;
    store.cells.push_back(cell);
  }
  return true;
}

}  // namespace sorvo::py
