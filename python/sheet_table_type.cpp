/*
 * Defines the Python class sorvo_xlsx.SheetTable, which wraps a shared, read-only
 * arrow::SheetTable. Python can read its row count, column count and column names, and can export
 * it through the Arrow PyCapsule protocol. new_sheet_table builds the type on first use and gives
 * each object its own heap-allocated shared_ptr, which dealloc deletes. Each protocol call exports
 * into a new C struct and hands that struct to a capsule. The capsule's destructor releases and
 * frees the struct when no consumer took it. Python code cannot create instances; only
 * new_sheet_table does.
 */
#include "python/sheet_table_type.h"

#include <string>
#include <utility>

#include "core/arrow/arrow_export.h"
#include "python/arguments.h"
#include "python/errors.h"
#include "python/output.h"

namespace sorvo::py {

namespace {

// Capsule names of the Arrow PyCapsule protocol.
constexpr const char* kSchemaCapsule = "arrow_schema";
constexpr const char* kStreamCapsule = "arrow_array_stream";

// The table is held through a pointer to a shared_ptr because tp_alloc only gives zeroed memory
// and runs no C++ constructors. new_sheet_table creates the shared_ptr with new, and dealloc
// deletes it.
struct SheetTableObject {
  PyObject_HEAD
  std::shared_ptr<const arrow::SheetTable>* table;
};

// Borrowed, process-wide cache of the type object, which is never released. It stays null until
// PyType_FromSpec succeeds, so a failed creation is tried again on the next call.
PyObject* g_sheet_table_type = nullptr;

const arrow::SheetTable& table_of(PyObject* self) { return **reinterpret_cast<SheetTableObject*>(self)->table; }

// A capsule that nobody consumed still owns its struct: the destructor
// releases what the struct holds (unless a consumer moved it out, which
// marks it released), then frees the struct.
void destroy_schema_capsule(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsule));
  // If the pointer cannot be fetched, CPython sets an exception. A capsule destructor must not
  // leave one pending, so it is cleared and nothing is freed.
  if (schema == nullptr) {
    PyErr_Clear();
    return;
  }
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

void destroy_stream_capsule(PyObject* capsule) {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (stream == nullptr) {
    PyErr_Clear();
    return;
  }
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

PyObject* arrow_c_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Takes no arguments at all, neither positional nor keyword.
    if (!parse_arguments("__arrow_c_schema__", nullptr, 0, 0, args, nargs, kwnames, nullptr)) return nullptr;
    auto schema = std::make_unique<ArrowSchema>();
    arrow::export_schema(table_of(self), schema.get());
    // The capsule takes ownership only once PyCapsule_New succeeds. On failure the exported schema
    // is released here, and the unique_ptr frees the struct itself.
    PyObject* capsule = PyCapsule_New(schema.get(), kSchemaCapsule, destroy_schema_capsule);
    if (capsule == nullptr) {
      schema->release(schema.get());
      return nullptr;
    }
    // From here on the capsule destructor, not the unique_ptr, deletes the struct.
    schema.release();
    return capsule;
  });
}

constexpr const char* kStreamParams[] = {"requested_schema"};

PyObject* arrow_c_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[1];
    // At most one argument, requested_schema, given by position or keyword. The check below treats
    // a null a[0] like None.
    if (!parse_arguments("__arrow_c_stream__", kStreamParams, 1, 0, args, nargs, kwnames, a)) return nullptr;
    // A requested schema is a wish the protocol lets a producer pass over:
    // the columns keep their own types and the consumer casts if it must.
    if (a[0] != nullptr && a[0] != Py_None && !PyCapsule_IsValid(a[0], kSchemaCapsule)) {
      return raise_conversion_error("requested_schema", a[0], "PyCapsule");
    }
    auto stream = std::make_unique<ArrowArrayStream>();
    // Unlike arrow_c_schema, this hands export_stream the shared_ptr itself rather than the table
    // it points to.
    arrow::export_stream(*reinterpret_cast<SheetTableObject*>(self)->table, stream.get());
    PyObject* capsule = PyCapsule_New(stream.get(), kStreamCapsule, destroy_stream_capsule);
    if (capsule == nullptr) {
      stream->release(stream.get());
      return nullptr;
    }
    stream.release();
    return capsule;
  });
}

PyObject* get_num_rows(PyObject* self, void*) { return PyLong_FromLongLong(table_of(self).rows); }

PyObject* get_num_columns(PyObject* self, void*) {
  return PyLong_FromSize_t(table_of(self).columns.size());
}

PyObject* get_column_names(PyObject* self, void*) {
  const arrow::SheetTable& table = table_of(self);
  // PyRef owns the list, so any early return below also drops the partly filled list.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(table.columns.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const std::string& name = table.columns[i].name;
    PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (text == nullptr) return nullptr;
    if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text) < 0) return nullptr;  // steals `text`
  }
  return list.release();
}

PyObject* sheet_table_repr(PyObject* self) {
  // Builds its column list through the getter, so a failure there propagates. %R inserts the
  // list's repr. For example, 3 rows with columns a and b give "<sorvo_xlsx.SheetTable: 3 rows,
  // columns ['a', 'b']>".
  PyRef names(get_column_names(self, nullptr));
  if (!names) return nullptr;
  return PyUnicode_FromFormat("<sorvo_xlsx.SheetTable: %lld rows, columns %R>",
                              static_cast<long long>(table_of(self).rows), names.get());
}

// Deleting the shared_ptr drops this object's share of the table. The type is fetched before the
// memory is freed, then decref'd last, because instances of a heap type hold a reference to it.
void sheet_table_dealloc(PyObject* self) {
  delete reinterpret_cast<SheetTableObject*>(self)->table;
  PyTypeObject* type = Py_TYPE(self);
  auto* free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyMethodDef kSheetTableMethods[] = {
    {"__arrow_c_schema__", SORVO_PYCFUNCTION(arrow_c_schema), METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_schema__($self)\n--\n\n"
     "The table's schema as a PyCapsule named \"arrow_schema\" (Arrow PyCapsule protocol)."},
    {"__arrow_c_stream__", SORVO_PYCFUNCTION(arrow_c_stream), METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
     "The table as a PyCapsule named \"arrow_array_stream\" holding one record\n"
     "batch (Arrow PyCapsule protocol). The columns are shared, not copied; each\n"
     "call gives a new stream. `requested_schema` is accepted and not applied:\n"
     "the columns keep their inferred types."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kSheetTableGetters[] = {
    {"num_rows", get_num_rows, nullptr, "Number of data rows.", nullptr},
    {"num_columns", get_num_columns, nullptr, "Number of columns.", nullptr},
    {"column_names", get_column_names, nullptr, "The column names, in order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSheetTableSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(sheet_table_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(sheet_table_repr)},
    {Py_tp_methods, kSheetTableMethods},
    {Py_tp_getset, kSheetTableGetters},
    {Py_tp_doc, const_cast<char*>("One sheet read by parse_arrow() into Arrow columns.\n\n"
                                  "Hand it to pyarrow.table(), polars.DataFrame(),\n"
                                  "pandas.DataFrame.from_arrow() or DuckDB: they read the columns\n"
                                  "through the Arrow PyCapsule protocol without copying them.")},
    {0, nullptr},
};

// The fields are name, basic size, item size 0, flags and slots. DISALLOW_INSTANTIATION makes
// SheetTable() raise TypeError from Python.
PyType_Spec kSheetTableSpec = {
    "sorvo_xlsx.SheetTable",
    static_cast<int>(sizeof(SheetTableObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSheetTableSlots,
};

}  // namespace

PyObject* sheet_table_type() {
  // Later calls return the same borrowed object.
  if (g_sheet_table_type == nullptr) g_sheet_table_type = PyType_FromSpec(&kSheetTableSpec);
  return g_sheet_table_type;
}

PyObject* new_sheet_table(std::shared_ptr<const arrow::SheetTable> table) {
  auto* type = reinterpret_cast<PyTypeObject*>(sheet_table_type());
  if (type == nullptr) return nullptr;
  auto* alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  // Here PyRef owns the fresh object. If the new below throws, dropping self runs dealloc, which
  // deletes the null table pointer and so does nothing.
  PyRef self(alloc(type, 0));
  if (!self) return nullptr;
  auto* object = reinterpret_cast<SheetTableObject*>(self.get());
  object->table = nullptr;  // what dealloc finds should the next line throw
  // The shared_ptr is moved in, so the table is shared and not copied.
  object->table = new std::shared_ptr<const arrow::SheetTable>(std::move(table));
  return self.release();
}

}  // namespace sorvo::py
