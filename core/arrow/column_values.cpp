/*
 * Binds the buffers of an Arrow C data array to an ArrayView, after checking the array's lengths
 * and buffer count against its layout, and decodes half-precision floats for read_value.
 * bind_column binds a dictionary-encoded column twice: first its indices with the index layout
 * over the batch's rows, then its dictionary with the value layout from offset zero over the
 * dictionary's whole length, because any index may reach any entry.
 */
#include "core/arrow/column_values.h"

#include <cmath>

namespace sorvo::arrow {

namespace {

// Buffers an array of each layout has (string views: at least).
int64_t buffer_count(Layout layout) {
  // Null arrays take no buffers; string and binary layouts take validity, offsets and data; views
  // take at least validity, views and one more; every other layout takes validity and values.
  switch (layout) {
    case Layout::Null: return 0;
    case Layout::Utf8:
    case Layout::LargeUtf8:
    case Layout::Binary:
    case Layout::LargeBinary:
    case Layout::Utf8View:
    case Layout::BinaryView: return 3;
    default: return 2;
  }
}

Status shape_fault(const char* what) {
  return make_error(ErrorCode::SchemaViolation, std::string("an Arrow column ") + what);
}

}  // namespace

Status bind_array(ArrayView& view, const ArrowArray& array, Layout layout, int64_t parent_offset, int64_t rows) {
  view = ArrayView{};
  // Rejects negative sizes and a batch offset that leaves too few values: length 10, parent_offset
  // 4 and rows 7 fail, since 10 - 4 = 6 < 7.
  if (array.offset < 0 || array.length < 0 || parent_offset < 0 || rows < 0 || array.length - parent_offset < rows) {
    return shape_fault("holds fewer values than its batch");
  }
  // Offsets add up: an array offset of 2 inside a batch at offset 3 puts row 0 at absolute index
  // 5.
  view.offset = array.offset + parent_offset;
  view.length = array.length - parent_offset;
  const int64_t needed = buffer_count(layout);
  const bool views = layout == Layout::Utf8View || layout == Layout::BinaryView;
  // Views accept three buffers or more; other layouts need exactly their count, and Null accepts
  // any count.
  if (views ? array.n_buffers < needed : (needed != 0 && array.n_buffers != needed)) {
    return shape_fault("has buffers that do not fit its type");
  }
  if (needed == 0) return {};
  if (array.buffers == nullptr) return shape_fault("has no buffers");
  // Validity is bound whenever null_count is not zero, including a negative count.
  if (array.null_count != 0) view.validity = static_cast<const uint8_t*>(array.buffers[0]);
  view.values = static_cast<const uint8_t*>(array.buffers[1]);
  // An empty batch may lack a value buffer.
  if (view.values == nullptr && rows > 0) return shape_fault("has no value buffer");
  if (views) {
    view.variadic = array.buffers + 2;
    // The variadic data buffers start at the third buffer; the count leaves out the first two and
    // the last.
    view.variadic_count = array.n_buffers - 3;
  } else if (needed == 3) {
    // A missing data buffer reads as an empty string, so offsets into it still point somewhere.
    view.data = array.buffers[2] != nullptr ? static_cast<const char*>(array.buffers[2]) : "";
  }
  return {};
}

Status bind_column(ColumnView& view, const ArrowArray& array, const ArrowType& type, int64_t parent_offset,
                   int64_t rows) {
  view.dictionary = ArrayView{};
  if (!type.dictionary) return bind_array(view.array, array, type.layout, parent_offset, rows);
  SORVO_TRY(bind_array(view.array, array, type.index, parent_offset, rows));
  if (array.dictionary == nullptr) return shape_fault("is dictionary-encoded but has no dictionary");
  return bind_array(view.dictionary, *array.dictionary, type.layout, 0, array.dictionary->length);
}

float half_to_float(uint16_t half) {
  const int sign = (half >> 15) & 1;
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  float value;
  // Normal halves are (1024 + mantissa) × 2^(exponent − 25): 0x3C00 has exponent 15 and mantissa
  // 0, giving 1024 × 2^-10 = 1.
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);  // zero and subnormals
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

}  // namespace sorvo::arrow
