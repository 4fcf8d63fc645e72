/*
 * Exports a shared SheetTable through the Arrow C data and stream structs without copying its
 * buffers. export_schema builds a struct schema whose private data owns the field names.
 * export_stream wraps the table in a StreamData: its get_schema callback calls export_schema, and
 * its get_next callback hands out one struct batch built by export_batch and export_columns, then
 * reports the end. Each exported array's private data holds its own share of the table, so the
 * buffers outlive the stream while any array is unreleased. Every function allocates first and
 * sets pointers afterwards, so a std::bad_alloc leaves the output struct untouched; the stream
 * callbacks turn it into ENOMEM with a last-error message.
 */
#include "core/arrow/arrow_export.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace sorvo::arrow {

namespace {

using Table = std::shared_ptr<const SheetTable>;

// Stands in for the buffers of an empty column, which consumers may still
// read at offset 0 (the offsets of no strings are one zero).
alignas(64) constexpr int64_t kZeros[8] = {};

// --- schema -----------------------------------------------------------------

// What a field's schema owns: its name.
struct FieldSchemaData {
  // The field's `name` pointer points into this string, so it lives exactly as long as the field
  // schema.
  std::string name;
};

// What the struct's schema owns: the fields' schemas.
struct StructSchemaData {
  // Both vectors are sized once and never resized, so the addresses kept in `field_pointers`, and
  // the struct's `children` pointing at its data, stay valid.
  std::vector<ArrowSchema> fields;
  std::vector<ArrowSchema*> field_pointers;
};

// Setting `release` to null is how the protocol marks the struct released; a second call would
// find nothing left to free.
void release_field_schema(ArrowSchema* schema) {
  delete static_cast<FieldSchemaData*>(schema->private_data);
  schema->release = nullptr;
}

// Releases the fields still in place (a consumer may have moved some out,
// marking the originals released), then the struct's own storage.
void release_struct_schema(ArrowSchema* schema) {
  auto* data = static_cast<StructSchemaData*>(schema->private_data);
  for (ArrowSchema& field : data->fields) {
    if (field.release != nullptr) field.release(&field);
  }
  delete data;
  schema->release = nullptr;
}

// --- arrays -----------------------------------------------------------------

struct ColumnArrayData {
  // This share of the table keeps the column's buffers alive after the stream and the batch are
  // released.
  Table table;
  // `a.buffers` points here: validity, values or offsets, and text for LargeUtf8.
  const void* buffers[3] = {};
};

// The batch's `children` point into `column_pointers`, which point into `columns`; none of them
// moves after export_batch fills it.
struct BatchArrayData {
  Table table;
  std::vector<ArrowArray> columns;
  std::vector<ArrowArray*> column_pointers;
  const void* buffers[1] = {};
};

void release_column_array(ArrowArray* array) {
  delete static_cast<ColumnArrayData*>(array->private_data);
  array->release = nullptr;
}

// Releases only the columns still in place, since a consumer may have moved some out and marked
// the originals released, then frees the batch's own storage.
void release_batch_array(ArrowArray* array) {
  auto* data = static_cast<BatchArrayData*>(array->private_data);
  for (ArrowArray& column : data->columns) {
    if (column.release != nullptr) column.release(&column);
  }
  delete data;
  array->release = nullptr;
}

// An empty ByteBuffer may have no storage; kZeros gives the consumer readable zeros instead, e.g.
// the single zero offset of a column of no strings.
const void* buffer_or_zeros(const ByteBuffer& buffer) {
  return buffer.data() != nullptr ? static_cast<const void*>(buffer.data()) : static_cast<const void*>(kZeros);
}

// Every column's array, owning a share of the table. Nothing is filled in
// `columns` until all allocations have succeeded.
void export_columns(const Table& table, std::vector<ArrowArray>& columns) {
  // Every ColumnArrayData is allocated before any array is touched; if one allocation throws, the
  // unique_ptrs free the earlier ones.
  std::vector<std::unique_ptr<ColumnArrayData>> data;
  data.reserve(table->columns.size());
  for (size_t i = 0; i < table->columns.size(); ++i) data.push_back(std::make_unique<ColumnArrayData>());
  columns.resize(table->columns.size());
  for (size_t i = 0; i < table->columns.size(); ++i) {
    const ArrowColumn& column = table->columns[i];
    ColumnArrayData& d = *data[i];
    d.table = table;
    ArrowArray& a = columns[i];
    a.length = table->rows;
    a.null_count = column.null_count;
    a.offset = 0;
    a.n_children = 0;
    a.children = nullptr;
    a.dictionary = nullptr;
    a.buffers = d.buffers;
    // A null-typed column exposes no buffers at all.
    if (column.type == ColumnType::Null) {
      a.n_buffers = 0;
    } else {
      // A null validity pointer tells the consumer that every value is valid, so the bitmap is
      // only exposed when there are nulls.
      d.buffers[0] = column.null_count != 0 ? column.validity.data() : nullptr;
      d.buffers[1] = buffer_or_zeros(column.values);
      d.buffers[2] = buffer_or_zeros(column.text);
      // Only LargeUtf8 reads the third buffer (its text); the other types stop at validity and
      // values.
      a.n_buffers = column.type == ColumnType::LargeUtf8 ? 3 : 2;
    }
    a.release = release_column_array;
    // Ownership moves to the array here; from now on only release_column_array frees it.
    a.private_data = data[i].release();
  }
}

// `column_pointers` is sized before export_columns, so no allocation remains once the columns
// exist.
void export_batch(const Table& table, ArrowArray* out) {
  auto data = std::make_unique<BatchArrayData>();
  data->table = table;
  data->column_pointers.resize(table->columns.size());
  export_columns(table, data->columns);  // from here on nothing throws
  for (size_t i = 0; i < data->columns.size(); ++i) data->column_pointers[i] = &data->columns[i];
  data->buffers[0] = nullptr;  // no struct row is null
  out->length = table->rows;
  out->null_count = 0;
  out->offset = 0;
  out->n_buffers = 1;
  out->n_children = static_cast<int64_t>(data->columns.size());
  out->buffers = data->buffers;
  // A table with no columns gives null children rather than a pointer into an empty vector.
  out->children = data->column_pointers.empty() ? nullptr : data->column_pointers.data();
  out->dictionary = nullptr;
  out->release = release_batch_array;
  out->private_data = data.release();
}

// --- stream -----------------------------------------------------------------

struct StreamData {
  // `batch_given` becomes true only after a batch was handed out successfully; `last_error` is
  // what get_last_error reports.
  Table table;
  bool batch_given = false;
  std::string last_error;
};

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto* data = static_cast<StreamData*>(stream->private_data);
  try {
    export_schema(*data->table, out);
    return 0;
  } catch (const std::bad_alloc&) {
    data->last_error = "out of memory";
    return ENOMEM;
  }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* data = static_cast<StreamData*>(stream->private_data);
  if (data->batch_given) {
    out->release = nullptr;  // the end of the stream
    return 0;
  }
  try {
    export_batch(data->table, out);
    // If export_batch throws, the flag stays false, so a later get_next tries to build the batch
    // again.
    data->batch_given = true;
    return 0;
  } catch (const std::bad_alloc&) {
    data->last_error = "out of memory";
    return ENOMEM;
  }
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
  const auto* data = static_cast<StreamData*>(stream->private_data);
  // Null means that no error was recorded.
  return data->last_error.empty() ? nullptr : data->last_error.c_str();
}

// Drops only the stream's share of the table; batches already handed out keep their own.
void stream_release(ArrowArrayStream* stream) {
  delete static_cast<StreamData*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

// The names are copied into separately owned FieldSchemaData before any field is filled, so a
// failing allocation leaves `out` as it was.
void export_schema(const SheetTable& table, ArrowSchema* out) {
  const size_t n = table.columns.size();
  auto data = std::make_unique<StructSchemaData>();
  data->fields.resize(n);
  data->field_pointers.resize(n);
  std::vector<std::unique_ptr<FieldSchemaData>> names;
  names.reserve(n);
  for (size_t i = 0; i < n; ++i) names.push_back(std::make_unique<FieldSchemaData>(FieldSchemaData{table.columns[i].name}));
  // From here on nothing throws.
  for (size_t i = 0; i < n; ++i) {
    ArrowSchema& field = data->fields[i];
    // The format string comes from the column's type through arrow_format; the field only stores
    // the pointer.
    field.format = arrow_format(table.columns[i].type);
    field.name = names[i]->name.c_str();
    field.metadata = nullptr;
    field.flags = ARROW_FLAG_NULLABLE;
    field.n_children = 0;
    field.children = nullptr;
    field.dictionary = nullptr;
    field.release = release_field_schema;
    field.private_data = names[i].release();
    data->field_pointers[i] = &field;
  }
  // The top level is an unnamed struct whose children are the columns' fields.
  out->format = "+s";
  out->name = "";
  out->metadata = nullptr;
  out->flags = 0;
  out->n_children = static_cast<int64_t>(n);
  out->children = n == 0 ? nullptr : data->field_pointers.data();
  out->dictionary = nullptr;
  out->release = release_struct_schema;
  out->private_data = data.release();
}

// Only StreamData is allocated here; the schema and the batch are built later, on each get_schema
// and the first get_next call.
void export_stream(std::shared_ptr<const SheetTable> table, ArrowArrayStream* out) {
  auto data = std::make_unique<StreamData>();
  data->table = std::move(table);
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_get_last_error;
  out->release = stream_release;
  out->private_data = data.release();
}

}  // namespace sorvo::arrow
