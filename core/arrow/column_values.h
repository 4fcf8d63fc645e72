// Reading the values of one column of a batch straight from its buffers:
// validity bits, the batch's offset, bit-packed booleans, 32- and 64-bit
// string offsets, string views with their variadic buffers, and dictionary
// indices.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/arrow/arrow_type.h"
#include "core/arrow/c_data_interface.h"
#include "core/base/errors.h"

namespace sorvo::arrow {

// The buffers of one array, bound for reading by absolute index (the
// array's offset plus the index within it).
struct ArrayView {
  const uint8_t* validity = nullptr;  // null when no value is null
  int64_t offset = 0;                 // absolute index of the batch's first value
  int64_t length = 0;                 // values readable from `offset` on
  const uint8_t* values = nullptr;    // fixed-width values, string offsets, or views
  const char* data = nullptr;         // the bytes of offset-addressed strings
  const void* const* variadic = nullptr;  // string views: the data buffers
  int64_t variadic_count = 0;
};

// One column of a batch: its values, or its indices and dictionary.
struct ColumnView {
  ArrayView array;
  ArrayView dictionary;
};

// Binds `array`, a column whose first row is at `parent_offset` within it
// (the offset of the batch around it) and which must hold `rows` rows from
// there, for values of `layout`. Fails with "SchemaViolation" when its
// buffers do not fit the layout.
Status bind_array(ArrayView& view, const ArrowArray& array, Layout layout, int64_t parent_offset, int64_t rows);

// Binds a column of `type`: its values, or its indices and its dictionary.
Status bind_column(ColumnView& view, const ArrowArray& array, const ArrowType& type, int64_t parent_offset,
                   int64_t rows);

// A value read from a column.
struct Scalar {
  enum class Kind : uint8_t { Null, Int, UInt, Float, Float32, Bool, Text, Decimal, BadIndex };
  Kind kind = Kind::Null;
  union {
    int64_t i;
    uint64_t u;
    double d;
    float f;
    bool b;
    const uint8_t* decimal;
  };
  std::string_view text;
  Scalar() : i(0) {}
};

inline bool is_valid(const ArrayView& v, int64_t at) {
  return v.validity == nullptr || ((v.validity[at >> 3] >> (at & 7)) & 1) != 0;
}

template <class T>
inline T load(const uint8_t* values, int64_t at) {
  T value;
  std::memcpy(&value, values + at * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return value;
}

float half_to_float(uint16_t half);

// The value at absolute index `at` of `v`, whose values have `layout`.
inline void read_value(const ArrayView& v, const ArrowType& type, Layout layout, int64_t at, Scalar& out) {
  using K = Scalar::Kind;
  switch (layout) {
    case Layout::Null: out.kind = K::Null; return;
    case Layout::Boolean:
      out.kind = K::Bool;
      out.b = ((v.values[at >> 3] >> (at & 7)) & 1) != 0;
      return;
    case Layout::Int8: out.kind = K::Int; out.i = load<int8_t>(v.values, at); return;
    case Layout::Int16: out.kind = K::Int; out.i = load<int16_t>(v.values, at); return;
    case Layout::Int32: out.kind = K::Int; out.i = load<int32_t>(v.values, at); return;
    case Layout::Int64: out.kind = K::Int; out.i = load<int64_t>(v.values, at); return;
    case Layout::UInt8: out.kind = K::UInt; out.u = load<uint8_t>(v.values, at); return;
    case Layout::UInt16: out.kind = K::UInt; out.u = load<uint16_t>(v.values, at); return;
    case Layout::UInt32: out.kind = K::UInt; out.u = load<uint32_t>(v.values, at); return;
    case Layout::UInt64: out.kind = K::UInt; out.u = load<uint64_t>(v.values, at); return;
    case Layout::Float16: out.kind = K::Float32; out.f = half_to_float(load<uint16_t>(v.values, at)); return;
    case Layout::Float32: out.kind = K::Float32; out.f = load<float>(v.values, at); return;
    case Layout::Float64: out.kind = K::Float; out.d = load<double>(v.values, at); return;
    case Layout::Decimal:
      out.kind = K::Decimal;
      out.decimal = v.values + at * type.byte_width;
      return;
    case Layout::Utf8:
    case Layout::Binary: {
      const int32_t start = load<int32_t>(v.values, at);
      const int32_t end = load<int32_t>(v.values, at + 1);
      out.kind = K::Text;
      out.text = std::string_view(v.data + start, static_cast<size_t>(end - start));
      return;
    }
    case Layout::LargeUtf8:
    case Layout::LargeBinary: {
      const int64_t start = load<int64_t>(v.values, at);
      const int64_t end = load<int64_t>(v.values, at + 1);
      out.kind = K::Text;
      out.text = std::string_view(v.data + start, static_cast<size_t>(end - start));
      return;
    }
    case Layout::Utf8View:
    case Layout::BinaryView: {
      // 16 bytes: the length, then up to 12 bytes inline, or a 4-byte
      // prefix, the buffer index and the offset within that buffer.
      const uint8_t* view = v.values + at * 16;
      int32_t length;
      std::memcpy(&length, view, 4);
      out.kind = K::Text;
      if (length <= 12) {
        const auto inline_length = static_cast<size_t>(length < 0 ? 0 : length);
        out.text = std::string_view(reinterpret_cast<const char*>(view + 4), inline_length);
        return;
      }
      int32_t buffer;
      int32_t offset;
      std::memcpy(&buffer, view + 8, 4);
      std::memcpy(&offset, view + 12, 4);
      if (buffer < 0 || buffer >= v.variadic_count || v.variadic[buffer] == nullptr) {
        out.kind = K::BadIndex;
        return;
      }
      const char* bytes = static_cast<const char*>(v.variadic[buffer]);
      out.text = std::string_view(bytes + offset, static_cast<size_t>(length));
      return;
    }
    case Layout::FixedBinary:
      out.kind = K::Text;
      out.text = std::string_view(reinterpret_cast<const char*>(v.values) + at * type.byte_width,
                                  static_cast<size_t>(type.byte_width));
      return;
    case Layout::Unsupported: out.kind = K::Null; return;
  }
}

// The value of row `row` (0-based within the batch) of a column.
inline void read_cell(const ColumnView& column, const ArrowType& type, int64_t row, Scalar& out) {
  const int64_t at = column.array.offset + row;
  if (!is_valid(column.array, at)) {
    out.kind = Scalar::Kind::Null;
    return;
  }
  if (!type.dictionary) {
    read_value(column.array, type, type.layout, at, out);
    return;
  }
  read_value(column.array, type, type.index, at, out);
  const int64_t index = out.kind == Scalar::Kind::Int ? out.i : static_cast<int64_t>(out.u);
  if (index < 0 || index >= column.dictionary.length) {  // (a uint64 index above 2^63 comes out negative)
    out.kind = Scalar::Kind::BadIndex;
    return;
  }
  const int64_t value_at = column.dictionary.offset + index;
  if (!is_valid(column.dictionary, value_at)) {
    out.kind = Scalar::Kind::Null;
    return;
  }
  read_value(column.dictionary, type, type.layout, value_at, out);
}

}  // namespace sorvo::arrow
