// For the reader's fuzz targets: reads the first sheet into Arrow columns
// (with and without a header row) within limits, checks that every column is
// a valid Arrow array of the table's length, then exports it through the C
// stream interface and releases it the way consumers do, a column moved out
// first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/arrow/arrow_export.h"
#include "core/arrow/parse_arrow.h"
#include "core/parse/read_limits.h"
#include "core/parse/utf8.h"

namespace sorvo::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

inline bool bit(const ByteBuffer& bits, uint64_t i) {
  return (static_cast<uint8_t>(bits.data()[i >> 3]) >> (i & 7)) & 1u;
}

inline void check_column(const arrow::ArrowColumn& column, int64_t rows) {
  using arrow::ColumnType;
  const auto n = static_cast<uint64_t>(rows);
  if (column.type == ColumnType::Null) {
    require(column.null_count == rows);
    return;
  }
  uint64_t valid = n;
  if (column.null_count != 0) {
    require(column.validity.size() == (n + 7) / 8);
    valid = 0;
    for (uint64_t i = 0; i < n; ++i) valid += bit(column.validity, i);
    for (uint64_t i = n; i < column.validity.size() * 8; ++i) require(!bit(column.validity, i));
  }
  require(column.null_count == static_cast<int64_t>(n - valid));
  switch (column.type) {
    case ColumnType::Boolean: require(column.values.size() >= (n + 7) / 8); break;
    case ColumnType::Date32: require(column.values.size() == n * 4); break;
    case ColumnType::Int64:
    case ColumnType::Float64:
    case ColumnType::TimestampMs: require(column.values.size() == n * 8); break;
    case ColumnType::LargeUtf8: {
      require(column.values.size() == (n + 1) * 8);
      int64_t previous = 0;
      for (uint64_t i = 0; i <= n; ++i) {
        int64_t offset;
        std::memcpy(&offset, column.values.data() + i * 8, 8);
        require(offset >= previous && (i != 0 || offset == 0));
        previous = offset;
      }
      require(static_cast<uint64_t>(previous) == column.text.size());
      std::string storage;
      const std::string_view text = column.text.view();
      require(reader::utf8_lossy(text, storage).data() == text.data());
      break;
    }
    case ColumnType::Null: break;
  }
}

inline void export_and_release(std::shared_ptr<const arrow::SheetTable> table) {
  ArrowArrayStream stream;
  arrow::export_stream(table, &stream);
  ArrowSchema schema;
  require(stream.get_schema(&stream, &schema) == 0);
  require(schema.n_children == static_cast<int64_t>(table->columns.size()));
  ArrowArray batch;
  require(stream.get_next(&stream, &batch) == 0 && batch.release != nullptr);
  require(batch.length == table->rows && batch.n_children == schema.n_children);
  ArrowArray end;
  require(stream.get_next(&stream, &end) == 0 && end.release == nullptr);
  stream.release(&stream);  // the batch and schema outlive the stream
  ArrowArray moved{};
  if (batch.n_children != 0) {
    moved = *batch.children[0];
    batch.children[0]->release = nullptr;
  }
  batch.release(&batch);
  schema.release(&schema);
  if (moved.release != nullptr) {
    require(moved.length == table->rows);
    moved.release(&moved);
  }
}

// Reads the first sheet of `input` into Arrow columns both ways within
// `limits`, and checks them: a fault is a SchemaViolation, a table holds no
// more bytes than the output limit allows, every column is a valid array.
inline void check_arrow(std::string_view input, const reader::ReadLimits& limits) {
  for (const bool header : {true, false}) {
    arrow::ArrowReadRequest request;
    request.header = header;
    request.limits = limits;
    auto result = arrow::read_sheet_table(input, request);
    if (result.failed()) {
      require(result.error().code == ErrorCode::SchemaViolation);
      return;
    }
    auto table = std::make_shared<const arrow::SheetTable>(std::move(result).value());
    uint64_t bytes = 0;
    for (const arrow::ArrowColumn& column : table->columns) {
      check_column(column, table->rows);
      bytes += column.name.size() + column.validity.size() + column.values.size() + column.text.size();
    }
    require(bytes <= reader::output_limit(limits, input.size()));
    export_and_release(std::move(table));
  }
}

}  // namespace sorvo::fuzz
