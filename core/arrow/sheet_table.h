// A sheet read into Arrow columns: the buffers that parse_arrow hands out
// through the C data interface, owned here until the last consumer lets go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/byte_buffer.h"

namespace sorvo::arrow {

enum class ColumnType : uint8_t { Null, Boolean, Int64, Float64, Date32, TimestampMs, LargeUtf8 };

// The type's format string in the C data interface.
inline const char* arrow_format(ColumnType type) {
  switch (type) {
    case ColumnType::Null: return "n";
    case ColumnType::Boolean: return "b";
    case ColumnType::Int64: return "l";
    case ColumnType::Float64: return "g";
    case ColumnType::Date32: return "tdD";
    case ColumnType::TimestampMs: return "tsm:";
    case ColumnType::LargeUtf8: return "U";
  }
  return "n";
}

// One column of `SheetTable::rows` values.
struct ArrowColumn {
  std::string name;
  ColumnType type = ColumnType::Null;
  int64_t null_count = 0;
  ByteBuffer validity;  // one bit per row, least significant first; empty when no value is null
  ByteBuffer values;    // Boolean: bits; Int64, Float64, TimestampMs: 8 bytes a row; Date32: 4;
                        // LargeUtf8: rows + 1 offsets of 8 bytes into `text`
  ByteBuffer text;      // LargeUtf8: the UTF-8 bytes of every value
};

struct SheetTable {
  int64_t rows = 0;
  std::vector<ArrowColumn> columns;
};

}  // namespace sorvo::arrow
