/*
 * Turns one row of an Arrow record batch into worksheet cell XML. render_cells checks the struct
 * row's validity, then render_cell reads each column's Scalar through read_cell and dispatches on
 * the column plan's CellWrite to the blank, boolean, text, number, serial or number-as-text
 * writer. Infinite numbers, integers and decimals that a double cannot hold exactly, invalid UTF-8
 * and indices outside their buffers become SchemaViolation errors naming the column, the data row
 * and the cell reference. `scratch_` is a single buffer reused by every conversion, so its text
 * only holds until the next cell.
 */
#include "core/arrow/batch_rows.h"

#include <charconv>
#include <cmath>

#include "core/arrow/decimal_text.h"
#include "core/model/date_value.h"
#include "core/unicode/quoted_text.h"
#include "core/unicode/utf8.h"
#include "core/worksheet/cell_writer.h"

namespace sorvo::arrow {

namespace {

// 2^53: every integer of at most this magnitude is exact in a double.
constexpr int64_t kMaxExactInteger = int64_t{1} << 53;
// Date serials count days; adding this turns days since 1970-01-01 into a serial.
constexpr double kEpochSerial = 25569;  // 1970-01-01 as a date serial
constexpr int64_t kSecondsPerDay = 86400;

enum class NumberRead : uint8_t { Value, Blank, Infinite, Inexact };

// The double nearest the shortest decimal that reads back as `f`: 0.1f
// becomes 0.1, not 0.100000001490116.
double shortest_double(float f) {
  // to_chars writes the shortest text that reads back as the float; reading that text as a double
  // picks the nearest double to that decimal. If parsing fails, `value` keeps the float widened as
  // it stands.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, f);
  double value = f;
  std::from_chars(text, written.ptr, value);
  return value;
}

NumberRead finite(double value, double& out) {
  // NaN counts as a missing value and becomes a blank cell, while infinity is reported as an
  // error.
  if (std::isnan(value)) return NumberRead::Blank;
  if (std::isinf(value)) return NumberRead::Infinite;
  out = value;
  return NumberRead::Value;
}

// The number a value stands for; integers and decimals only when a double
// holds every digit.
NumberRead read_number(const Scalar& v, const ArrowType& type, ByteBuffer& scratch, double& out) {
  scratch.clear();
  scratch.ensure(kDecimalTextRoom);
  switch (v.kind) {
    case Scalar::Kind::Int:
      out = static_cast<double>(v.i);
      // Beyond 2^53 the integer goes to exact_double as text; on Inexact that text stays in
      // `scratch` for the error message.
      if (v.i >= -kMaxExactInteger && v.i <= kMaxExactInteger) return NumberRead::Value;
      scratch.advance(integer_text(v.i, scratch.tail()));
      break;
    case Scalar::Kind::UInt:
      out = static_cast<double>(v.u);
      if (v.u <= static_cast<uint64_t>(kMaxExactInteger)) return NumberRead::Value;
      scratch.advance(integer_text(v.u, scratch.tail()));
      break;
    case Scalar::Kind::Float: return finite(v.d, out);
    case Scalar::Kind::Float32:
      // NaN and infinities skip the decimal round trip and go straight to `finite`.
      if (!std::isfinite(v.f)) return finite(v.f, out);
      out = shortest_double(v.f);
      return NumberRead::Value;
    case Scalar::Kind::Decimal:
      // Decimals always pass through their decimal text, so the digit check covers every scale.
      scratch.advance(decimal_text(v.decimal, type.byte_width, type.scale, scratch.tail()));
      break;
    case Scalar::Kind::Bool:
      out = v.b ? 1 : 0;
      return NumberRead::Value;
    default: return NumberRead::Blank;
  }
  return exact_double(scratch.view(), out) ? NumberRead::Value : NumberRead::Inexact;
}

// Days since 1970-01-01 and the fraction of the day, as a date serial.
double serial_of_ticks(__int128 ticks, int64_t ticks_per_day) {
  // Floor division, so instants before 1970 keep a positive fraction: -1 second with 86400 ticks a
  // day gives days -1 and rest 86399, serial 25568.99998..., i.e. 23:59:59 on 1969-12-31.
  __int128 days = ticks / ticks_per_day;
  __int128 rest = ticks % ticks_per_day;
  if (rest < 0) {
    rest += ticks_per_day;
    --days;
  }
  return static_cast<double>(days) + kEpochSerial + static_cast<double>(rest) / static_cast<double>(ticks_per_day);
}

// Rounds toward negative infinity: -1500 by 1000 gives -2, not -1.
int64_t floor_divide(int64_t value, int64_t by) {
  int64_t quotient = value / by;
  if (value % by != 0 && (value < 0) != (by < 0)) --quotient;
  return quotient;
}

}  // namespace

// The row shown is the data row (`first_data_row_` plus the index in the batch); the cell
// reference joins the column letters with the row's digits.
Status BatchRows::fault(const RowNumber& row, uint32_t column, int64_t index, std::string_view what) const {
  std::string message = "column " + quoted(plans_[column].name) + ", row " +
                        std::to_string(first_data_row_ + static_cast<uint64_t>(index)) + " (cell " +
                        column_letters(column) + std::string(row.digits, row.length) + "): ";
  message += what;
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

void BatchRows::blank_cell(ByteBuffer& out, const RowNumber& row, uint32_t column) const {
  // An unstyled blank cell is no cell at all.
  const ColumnCellAt& at = plans_[column].general_at;
  // Style 0 means no style, and then nothing is written.
  if (at.style() != 0) write_blank_cell(out, row, at);
}

Status BatchRows::number_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index,
                              const Scalar& value) {
  const ColumnPlan& plan = plans_[column];
  double number = 0;
  switch (read_number(value, plan.type, scratch_, number)) {
    case NumberRead::Value: break;
    case NumberRead::Blank: blank_cell(out, row, column); return {};
    case NumberRead::Infinite: return fault(row, column, index, "an infinite value has no cell value");
    case NumberRead::Inexact: {
      std::string what(scratch_.view());
      what += " has more digits than a spreadsheet number keeps; give the column the type \"string\" in "
              "`columns` to write every digit as text";
      return fault(row, column, index, what);
    }
  }
  const bool minor_units = value.kind == Scalar::Kind::Int || value.kind == Scalar::Kind::UInt;
  // Only integers are taken as minor units and divided, e.g. 1999 with a divisor of 100 gives
  // 19.99; floats and decimals are already in whole units.
  if (plan.write == CellWrite::Currency && minor_units) number /= plan.minor_unit_divisor;
  write_number_cell(out, row, plan.value_at, number);
  return {};
}

Status BatchRows::number_text_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index,
                                   const Scalar& value) {
  const ColumnPlan& plan = plans_[column];
  scratch_.clear();
  scratch_.ensure(kDecimalTextRoom);
  switch (value.kind) {
    // Integers and decimals are written with every digit, so no precision is lost, even beyond
    // 2^53.
    case Scalar::Kind::Int: scratch_.advance(integer_text(value.i, scratch_.tail())); break;
    case Scalar::Kind::UInt: scratch_.advance(integer_text(value.u, scratch_.tail())); break;
    case Scalar::Kind::Decimal:
      scratch_.advance(decimal_text(value.decimal, plan.type.byte_width, plan.type.scale, scratch_.tail()));
      break;
    default: {
      double number = 0;
      const NumberRead read = read_number(value, plan.type, scratch_, number);
      if (read == NumberRead::Blank) {
        blank_cell(out, row, column);
        return {};
      }
      if (read == NumberRead::Infinite) return fault(row, column, index, "an infinite value has no cell value");
      // The remaining kinds (floats and booleans) are formatted from their double; the text
      // read_number may have left in `scratch_` is discarded first.
      scratch_.clear();
      sorvo::write_number(scratch_, number);
    }
  }
  write_string_cell(out, row, plan.general_at, scratch_.view());
  return {};
}

Status BatchRows::serial_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index,
                              const Scalar& value) {
  const ColumnPlan& plan = plans_[column];
  const ArrowType& type = plan.type;
  // For example milliseconds give 86,400,000 ticks per day.
  const int64_t ticks_per_day = kSecondsPerDay * type.ticks;
  double serial = 0;
  switch (type.meaning) {
    case Meaning::Date32: serial = static_cast<double>(value.i) + kEpochSerial; break;
    case Meaning::Date64:
    case Meaning::Timestamp: {
      __int128 local = value.i;
      if (plan.zone != nullptr) {
        // The zone's offset is looked up at the instant in whole seconds, floored so that instants
        // before 1970 fall in the right second, then scaled to ticks; the 128-bit sum cannot
        // overflow even for nanosecond timestamps.
        const int64_t offset = plan.zone->offset_at(floor_divide(value.i, type.ticks));
        local += static_cast<__int128>(offset) * type.ticks;
      }
      serial = serial_of_ticks(local, ticks_per_day);
      break;
    }
    default:  // times of day and durations: a fraction of a day
      // For example time32[s] 43200 gives 0.5, noon.
      serial = static_cast<double>(value.i) / static_cast<double>(ticks_per_day);
  }
  write_number_cell(out, row, plan.value_at, serial);
  return {};
}

Status BatchRows::text_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index,
                            const Scalar& value) {
  const ColumnPlan& plan = plans_[column];
  if (!valid_utf8(value.text)) return fault(row, column, index, "the text is not valid UTF-8");
  if (plan.write == CellWrite::DateText) {
    // In a DateText column, text that date_text_serial reads as a date is written as a serial; any
    // other text stays a string.
    if (const std::optional<double> serial = date_text_serial(value.text)) {
      write_number_cell(out, row, plan.value_at, *serial);
      return {};
    }
  }
  write_string_cell(out, row, plan.general_at, value.text);
  return {};
}

Status BatchRows::render_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index) {
  const ColumnPlan& plan = plans_[column];
  Scalar value;
  read_cell(columns_[column], plan.type, index, value);
  if (value.kind == Scalar::Kind::Null) {
    blank_cell(out, row, column);
    return {};
  }
  // BadIndex means read_cell found the value's index outside its dictionary or string buffers.
  if (value.kind == Scalar::Kind::BadIndex) {
    return fault(row, column, index, "the value points outside its dictionary or string buffers");
  }
  switch (plan.write) {
    case CellWrite::Blank: blank_cell(out, row, column); return {};
    case CellWrite::Boolean: write_boolean_cell(out, row, plan.value_at, value.b); return {};
    case CellWrite::Text:
    case CellWrite::DateText: return text_cell(out, row, column, index, value);
    case CellWrite::Number:
    case CellWrite::Currency: return number_cell(out, row, column, index, value);
    case CellWrite::Serial: return serial_cell(out, row, column, index, value);
    case CellWrite::NumberText: return number_text_cell(out, row, column, index, value);
  }
  // Only reached for a CellWrite value outside the cases above.
  return {};
}

Status BatchRows::render_cells(ByteBuffer& out, uint64_t index, const RowNumber& row) {
  const auto i = static_cast<int64_t>(index);
  const auto count = static_cast<uint32_t>(plans_.size());
  // The struct array's offset is added to reach the row's validity bit; a null row writes only the
  // columns whose blank cells are styled.
  if (!is_valid(rows_, rows_.offset + i)) {  // a null row of a struct array
    for (uint32_t k = 0; k < count; ++k) blank_cell(out, row, k);
    return {};
  }
  for (uint32_t k = 0; k < count; ++k) SORVO_TRY(render_cell(out, row, k, i));
  return {};
}

}  // namespace sorvo::arrow
