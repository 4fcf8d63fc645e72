// The WorkbookWriter class and create_writer(): the streaming writer for Python.
#include "python/writer_type.h"

#include <memory>
#include <new>
#include <utility>

#include "core/model/json_text.h"
#include "core/model/schema_reader.h"
#include "core/stream/workbook_writer.h"
#include "python/arguments.h"
#include "python/arrow_input.h"
#include "python/errors.h"
#include "python/options.h"
#include "python/output.h"
#include "python/py_value_source.h"
#include "python/str_text.h"
#include "python/typed_table.h"
#include "python/unlocked.h"
#include "python/zone_files.h"

namespace sorvo::py {

namespace {

// Parser and buffers of write_rows_json, kept from chunk to chunk.
struct ChunkScratch {
  JsonRowsReader reader;
  std::vector<Row> rows;
  CellStore store;
};

struct WriterObject {
  PyObject_HEAD
  sorvo::WorkbookWriter* core;  // null once finished
  CallSink* output;             // opts["output"], or null: finish() returns bytes
  ChunkScratch* chunks;         // created on the first JSON chunk, dropped by finish
  bool busy;                    // exclusive use by one call at a time; read and set with the lock held
};

// A table is converted with the lock held for a slice of time (or at most
// this many rows), then the batch is rendered without it; between two batches
// a pending signal (Ctrl-C) stops the table. The clock is read every few rows.
constexpr size_t kTableBatchRows = 65536;
constexpr size_t kRowsPerClockCheck = 256;

PyObject* g_writer_type = nullptr;

WriterObject* as_writer(PyObject* self) { return reinterpret_cast<WriterObject*>(self); }

// Takes exclusive use of the writer for one call; fails with RuntimeError
// "Already borrowed" when another call (another thread, or a callback run by
// this one) holds it.
class Borrow {
 public:
  explicit Borrow(PyObject* self) : w_(as_writer(self)) {
    if (w_->busy) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      w_ = nullptr;
    } else {
      w_->busy = true;
    }
  }
  ~Borrow() {
    if (w_) w_->busy = false;
  }
  explicit operator bool() const { return w_ != nullptr; }

 private:
  WriterObject* w_;
};

PyObject* finished_error() {
  return raise_error(make_error(ErrorCode::SchemaViolation, "writer already finished"));
}

PyObject* status_result(const Status& status) {
  if (status.failed()) return raise_error(status.error());
  Py_RETURN_NONE;
}

// Builds a writer object around a new core writer. An output path is opened
// here, so that a path that cannot be written fails before any row is sent;
// the rows' stored bytes then wait in a spool file beside it.
PyObject* make_writer(PyTypeObject* type, std::optional<std::string> locale, CallOptions& options) {
  std::unique_ptr<CallSink> output;
  std::string spool;
  if (options.output.set) {
    if (!spool_directory(options.output, spool)) return nullptr;
    output = std::make_unique<CallSink>();
    if (!output->choose(options.output, /*open_now=*/true)) return nullptr;
  }
  auto* alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyRef self(alloc(type, 0));
  if (!self) return nullptr;
  as_writer(self.get())->core = nullptr;
  as_writer(self.get())->output = nullptr;
  as_writer(self.get())->chunks = nullptr;
  as_writer(self.get())->busy = false;
  as_writer(self.get())->core = new sorvo::WorkbookWriter(std::move(locale), std::move(options.write), std::move(spool));
  as_writer(self.get())->output = output.release();
  return self.release();
}

bool read_locale_argument(PyObject* value, std::optional<std::string>& out) {
  if (value == nullptr || value == Py_None) return true;
  if (!PyUnicode_Check(value)) {
    raise_conversion_error("locale", value, "PyString");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (s == nullptr) return false;
  out.emplace(s, static_cast<size_t>(n));
  return true;
}

PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* names[] = {"locale", "opts", nullptr};
    PyObject* locale_arg = nullptr;
    PyObject* opts = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:WorkbookWriter", const_cast<char**>(names), &locale_arg,
                                     &opts)) {
      return nullptr;
    }
    std::optional<std::string> locale;
    if (!read_locale_argument(locale_arg, locale)) return nullptr;
    CallOptions options;
    if (!read_options(opts, options)) return nullptr;
    return make_writer(type, std::move(locale), options);
  });
}

void writer_dealloc(PyObject* self) {
  delete as_writer(self)->core;
  // An output never finished is discarded: a path opened here is removed.
  delete as_writer(self)->output;
  delete as_writer(self)->chunks;
  PyTypeObject* type = Py_TYPE(self);
  auto* free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

constexpr const char* kSheetParams[] = {"sheet"};
constexpr const char* kRowParams[] = {"row"};
constexpr const char* kJsonParams[] = {"rows_json"};
constexpr const char* kTableParams[] = {"columns", "rows"};
constexpr const char* kOptsParams[] = {"opts"};
constexpr const char* kArrowParams[] = {"data", "header", "columns"};

PyObject* start_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    PyObject* a[1];
    if (!parse_arguments("start_sheet", kSheetParams, 1, 1, args, nargs, kwnames, a)) return nullptr;
    Sheet sheet;
    PyValueSource source;
    SchemaReader<PyValueSource> reader(source);
    Status read = reader.read_sheet(a[0], sheet);
    if (read.failed()) return raise_error(read.error());
    sorvo::WorkbookWriter* core = as_writer(self)->core;
    if (core == nullptr) return finished_error();
    return status_result(core->start_sheet(std::move(sheet)));
  });
}

PyObject* write_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    PyObject* a[1];
    if (!parse_arguments("write_row", kRowParams, 1, 1, args, nargs, kwnames, a)) return nullptr;
    Row row;
    CellStore store;
    PyValueSource source;
    SchemaReader<PyValueSource> reader(source);
    Status read = reader.read_row(a[0], row, store);
    if (read.failed()) return raise_error(read.error());
    sorvo::WorkbookWriter* core = as_writer(self)->core;
    if (core == nullptr) return finished_error();
    return status_result(core->write_row(row, store));
  });
}

PyObject* write_rows_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    PyObject* a[1];
    if (!parse_arguments("write_rows_json", kJsonParams, 1, 1, args, nargs, kwnames, a)) return nullptr;
    if (!PyUnicode_Check(a[0])) return raise_conversion_error("rows_json", a[0], "PyString");
    const PyRef chunk = PyRef::borrow(a[0]);  // read below without the lock
    StrText text;
    switch (text.read(chunk.get())) {
      case StrText::Outcome::Ok: break;
      case StrText::Outcome::LoneSurrogate:
        return raise_error(make_error(ErrorCode::SchemaViolation, "rows_json is not valid UTF-8 (lone surrogate)"));
      case StrText::Outcome::Failed: return nullptr;
    }
    ChunkScratch*& scratch = as_writer(self)->chunks;
    if (scratch == nullptr) scratch = new ChunkScratch();
    sorvo::WorkbookWriter* core = as_writer(self)->core;
    // The text, the scratch and the core writer are out of reach of Python
    // code (the writer is borrowed): they are read without the lock.
    Status status;
    {
      Unlocked unlocked;
      unlocked.release();
      status = scratch->reader.read(text.view(), /*nul_terminated=*/true, scratch->rows, scratch->store);
      if (!status.failed() && core != nullptr) {
        status = core->check_sheet_open();
        for (size_t i = 0; !status.failed() && i < scratch->rows.size(); ++i) {
          status = core->write_row(scratch->rows[i], scratch->store);
        }
      }
    }
    // Rows written stay written, whether a row failed or a signal came.
    if (interrupted()) return nullptr;
    if (status.failed()) return raise_error(status.error());
    if (core == nullptr) return finished_error();
    Py_RETURN_NONE;
  });
}

PyObject* write_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    PyObject* a[2];
    if (!parse_arguments("write_table", kTableParams, 2, 2, args, nargs, kwnames, a)) return nullptr;
    CellStore store;
    std::vector<TableColumn> columns;
    if (!read_table_columns(a[0], store, columns)) return nullptr;
    sorvo::WorkbookWriter* core = as_writer(self)->core;
    if (core == nullptr) return finished_error();
    if (Status open = core->check_sheet_open(); open.failed()) return raise_error(open.error());
    PyRef iterator(PyObject_GetIter(a[1]));
    if (!iterator) return nullptr;
    // Rows are converted a batch at a time with the lock held, then rendered
    // without it. A fault stops the table: the rows before it stay written.
    std::vector<Row> batch;
    size_t index = 0;
    bool more = true;
    while (more) {
      store.clear_cells();
      batch.clear();
      bool converted = true;
      LockSlice slice;
      while (batch.size() < kTableBatchRows &&
             (batch.size() % kRowsPerClockCheck != kRowsPerClockCheck - 1 || !slice.over())) {
        PyRef item(PyIter_Next(iterator.get()));
        if (!item) {
          more = false;
          converted = PyErr_Occurred() == nullptr;
          break;
        }
        Row row;
        row.first_cell = static_cast<uint32_t>(store.cells.size());
        row.cell_count = static_cast<uint32_t>(columns.size());
        if (!convert_table_row(item.get(), index++, columns, store)) {
          more = false;
          converted = false;
          break;
        }
        batch.push_back(row);
      }
      Status status;
      {
        Unlocked unlocked;
        unlocked.release();  // a conversion fault waits in the thread state
        for (size_t i = 0; !status.failed() && i < batch.size(); ++i) status = core->write_row(batch[i], store);
      }
      if (status.failed()) {
        PyErr_Clear();  // an earlier row's fault goes before a later row's
        return raise_error(status.error());
      }
      if (!converted || interrupted()) return nullptr;
    }
    Py_RETURN_NONE;
  });
}

PyObject* write_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    PyObject* a[3];
    if (!parse_arguments("write_arrow", kArrowParams, 3, 1, 1, args, nargs, kwnames, a)) return nullptr;
    arrow::TableOptions options;
    if (!read_table_arguments(a[1], a[2], options)) return nullptr;
    // Without a sheet to write into the data is refused untouched.
    sorvo::WorkbookWriter* core = as_writer(self)->core;
    if (core == nullptr) return finished_error();
    if (Status open = core->check_sheet_open(); open.failed()) return raise_error(open.error());
    std::optional<arrow::ArrowSource> source;
    if (!take_arrow_source(a[0], source)) return nullptr;
    PythonZoneFiles zone_files;
    auto table = arrow::ArrowTableWriter::open(std::move(*source), std::move(options), &zone_files);
    if (table.failed()) return raise_error(table.error());
    Status begun = table.value()->begin(*core);
    if (begun.failed()) return raise_error(begun.error());
    if (!write_table_batches(*table.value(), *core)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* end_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    if (!parse_arguments("end_sheet", nullptr, 0, 0, args, nargs, kwnames, nullptr)) return nullptr;
    sorvo::WorkbookWriter* core = as_writer(self)->core;
    if (core == nullptr) return finished_error();
    return status_result(core->end_sheet());
  });
}

PyObject* finish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    if (!parse_arguments("finish", nullptr, 0, 0, args, nargs, kwnames, nullptr)) return nullptr;
    std::unique_ptr<sorvo::WorkbookWriter> core(as_writer(self)->core);
    if (!core) return finished_error();
    as_writer(self)->core = nullptr;  // finished from here on, whatever happens
    std::unique_ptr<CallSink> sink(std::exchange(as_writer(self)->output, nullptr));
    if (!sink) sink = std::make_unique<CallSink>();
    std::unique_ptr<ChunkScratch> chunks(std::exchange(as_writer(self)->chunks, nullptr));
    // Nothing the writer held is Python's: it is packaged and released
    // without the lock, which the sink takes back only to make the bytes or
    // to call a file object.
    sink->input_read();
    chunks.reset();
    Result<LintList> result = core->finish(*sink);
    core.reset();
    return package_result(result, *sink, true);
  });
}

PyMethodDef kWriterMethods[] = {
    {"start_sheet", SORVO_PYCFUNCTION(start_sheet), METH_FASTCALL | METH_KEYWORDS,
     "start_sheet($self, sheet)\n--\n\n"
     "Begins a new sheet from its metadata dict (name, columns, merges, freeze,\n"
     "outline). Its `rows` are ignored: stream them with write_row, write_rows_json\n"
     "or write_table. An open sheet is closed first."},
    {"write_row", SORVO_PYCFUNCTION(write_row), METH_FASTCALL | METH_KEYWORDS,
     "write_row($self, row)\n--\n\nStreams one row dict ({\"cells\": [...], ...}) into the open sheet\n"
     "(with no sheet open it raises)."},
    {"write_rows_json", SORVO_PYCFUNCTION(write_rows_json), METH_FASTCALL | METH_KEYWORDS,
     "write_rows_json($self, rows_json)\n--\n\n"
     "Streams a chunk of rows given as a JSON array string (as json.dumps(rows)\n"
     "produces): the throughput path for large exports, since the chunk is\n"
     "serialised once by the caller and parsed once by the engine instead of\n"
     "walking Python objects row by row."},
    {"write_table", SORVO_PYCFUNCTION(write_table), METH_FASTCALL | METH_KEYWORDS,
     "write_table($self, columns, rows)\n--\n\n"
     "Streams a typed table: `columns` is a list of column types, one per column (for\n"
     "example {\"type\": \"currency\", \"currency\": {\"code\": \"EUR\"}} or\n"
     "{\"type\": \"string\"}), `rows` an iterable of rows of bare scalar values.\n"
     "The fastest Python path for large exports: no per-cell dicts, no JSON.\n"
     "Each row holds one value per column; None emits a blank cell. A row that\n"
     "does not fit its columns raises, naming rows[r][c]; the rows before it stay."},
    {"write_arrow", SORVO_PYCFUNCTION(write_arrow), METH_FASTCALL | METH_KEYWORDS,
     "write_arrow($self, data, *, header=True, columns=None)\n--\n\n"
     "Streams a DataFrame or Arrow table into the open sheet from its next row:\n"
     "`data` is any object with __arrow_c_stream__ or __arrow_c_array__. `header`\n"
     "writes the column names as a bold row first; `columns` overrides cell types\n"
     "with write_table's column types, by position (a list) or by name (a dict).\n"
     "Batches render without the interpreter lock. With no sheet open it raises\n"
     "and leaves `data` untouched."},
    {"end_sheet", SORVO_PYCFUNCTION(end_sheet), METH_FASTCALL | METH_KEYWORDS,
     "end_sheet($self)\n--\n\nCloses the open sheet (idempotent)."},
    {"finish", SORVO_PYCFUNCTION(finish), METH_FASTCALL | METH_KEYWORDS,
     "finish($self)\n--\n\n"
     "Finishes every sheet and zips the package, returning (bytes, [lint, ...]),\n"
     "or (None, [lint, ...]) when opts[\"output\"] took it. The writer is\n"
     "consumed: any later call raises."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kWriterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(writer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(writer_dealloc)},
    {Py_tp_methods, kWriterMethods},
    {Py_tp_doc, const_cast<char*>("WorkbookWriter(locale=None, opts=None)\n--\n\n"
                                  "A row-by-row streaming writer: push a sheet, stream its rows, end the\n"
                                  "sheet, finish the package. `opts` takes the keys of write() (meta,\n"
                                  "password, compression, output); `locale` applies to every sheet. With\n"
                                  "an output, memory stays bounded however many rows are written.")},
    {0, nullptr},
};

PyType_Spec kWriterSpec = {
    "sorvo_xlsx.WorkbookWriter",
    static_cast<int>(sizeof(WriterObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    kWriterSlots,
};

}  // namespace

PyObject* writer_type() {
  if (g_writer_type == nullptr) g_writer_type = PyType_FromSpec(&kWriterSpec);
  return g_writer_type;
}

PyObject* py_create_writer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[1];
    if (!parse_arguments("create_writer", kOptsParams, 1, 0, args, nargs, kwnames, a)) return nullptr;
    CallOptions options;
    if (!read_options(a[0], options, /*read_locale=*/true)) return nullptr;
    PyObject* type = writer_type();
    if (type == nullptr) return nullptr;
    std::optional<std::string> locale = std::move(options.locale);
    return make_writer(reinterpret_cast<PyTypeObject*>(type), std::move(locale), options);
  });
}

}  // namespace sorvo::py
