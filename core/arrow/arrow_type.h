// What an Arrow format string says about a column: how its values are laid
// out in the buffers and what they mean.
#pragma once

#include <cstdint>
#include <string>

#include "core/arrow/c_data_interface.h"

namespace sorvo::arrow {

// The layout of a column's values.
enum class Layout : uint8_t {
  Null,        // no buffers: every value is null
  Boolean,     // bit-packed
  Int8, Int16, Int32, Int64,
  UInt8, UInt16, UInt32, UInt64,
  Float16, Float32, Float64,
  Decimal,     // little-endian two's complement of `byte_width` bytes
  Utf8, LargeUtf8, Utf8View,
  Binary, LargeBinary, BinaryView, FixedBinary,
  Unsupported, // nested and other types without a cell of their own
};

// What the integers of a temporal column count.
enum class Meaning : uint8_t { Plain, Date32, Date64, Timestamp, Time, Duration };

// Ticks per second of a temporal column: 1, 1e3, 1e6 or 1e9.
using TicksPerSecond = int64_t;

struct ArrowType {
  Layout layout = Layout::Unsupported;
  Meaning meaning = Meaning::Plain;
  TicksPerSecond ticks = 1;
  int32_t precision = 0;   // decimals
  int32_t scale = 0;       // decimals: the value is the integer times 10^-scale
  int32_t byte_width = 0;  // decimals and fixed-size binary
  std::string time_zone;   // timestamps: the zone named by the type, empty when naive
  // Dictionary-encoded: the fields above describe the dictionary's values;
  // `index` is the layout of the indices (an integer layout).
  bool dictionary = false;
  Layout index = Layout::Int32;

  bool is_integer() const { return layout >= Layout::Int8 && layout <= Layout::UInt64; }
  bool is_float() const { return layout >= Layout::Float16 && layout <= Layout::Float64; }
  bool is_text() const { return layout >= Layout::Utf8 && layout <= Layout::Utf8View; }
  bool is_binary() const { return layout >= Layout::Binary && layout <= Layout::FixedBinary; }
};

// The type of a field (its format, and its dictionary's when it has one).
ArrowType read_type(const ArrowSchema& schema);

// A readable name of a field's type for messages, in the words Arrow
// libraries print: "int64", "timestamp[us, tz=Europe/Paris]", "list<string>".
std::string type_name(const ArrowSchema& schema);

}  // namespace sorvo::arrow
