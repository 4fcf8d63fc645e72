/*
 * Builds one sheet column's Arrow buffers as cells arrive in row order, settling the type from the
 * values. validity_ holds one bit per row. values_ holds an 8-byte double per row for numbers and
 * dates, bits for booleans, or int64 offsets (one more than the rows) for text, with the bytes in
 * text_. A value of another kind goes through accept, and become_text rebuilds the rows so far as
 * text. Error values wait in errors_ until the column is text or finished. fill_to pads skipped
 * rows as nulls before each value, so every buffer stays indexed by row, and finish settles the
 * final Arrow type in place.
 */
#include "core/arrow/column_builder.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/parse/dates.h"
#include "core/parse/number_text.h"

namespace sorvo::arrow {

namespace {

// The serial of 1970-01-01, where Arrow's dates and timestamps count from:
// in the 1900 date system, and in the 1904 one (1462 days fewer).
constexpr double kUnixEpochSerial1900 = 25569.0;
constexpr double kUnixEpochSerial1904 = 24107.0;
constexpr int64_t kMsPerDay = 86'400'000;
// Whole days whose milliseconds, plus a day's worth, stay within int64.
constexpr double kMaxTimestampDays = 106'751'991'166.0;

// Bits in a byte buffer whose size is its zero-filled capacity in bits.
void ensure_bits(ByteBuffer& bits, uint64_t count) {
  // Example: count 100 needs 13 bytes. From an empty buffer the size jumps to 64 bytes and then
  // doubles, so repeated set_bit calls do not grow it byte by byte.
  const size_t bytes = static_cast<size_t>((count + 7) / 8);
  if (bits.size() >= bytes) return;
  size_t grown = bits.size() < 64 ? 64 : bits.size() * 2;
  if (grown < bytes) grown = bytes;
  const size_t extra = grown - bits.size();
  bits.ensure(extra);
  // New bytes are zeroed so bits past length_ read as 0, which get_bit, trim_bits and
  // count_set_bits rely on.
  std::memset(bits.tail(), 0, extra);
  bits.advance(extra);
}

void set_bit(ByteBuffer& bits, uint64_t i) {
  ensure_bits(bits, i + 1);
  // Bit i lives in byte i/8 at position i%8, least significant first: bit 10 is byte 1, mask 0x04.
  reinterpret_cast<uint8_t*>(bits.data())[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

bool get_bit(const ByteBuffer& bits, uint64_t i) {
  // A bit beyond the buffer reads as unset, so rows never reached count as null.
  if ((i >> 3) >= bits.size()) return false;
  return (reinterpret_cast<const uint8_t*>(bits.data())[i >> 3] >> (i & 7)) & 1u;
}

void clear_bit(ByteBuffer& bits, uint64_t i) {
  if ((i >> 3) < bits.size()) reinterpret_cast<uint8_t*>(bits.data())[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}

void clear_bits(ByteBuffer& bits, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i) clear_bit(bits, i);
}

// Trims the bits to `count` rows (the bits beyond are zero already).
void trim_bits(ByteBuffer& bits, uint64_t count) {
  ensure_bits(bits, count);
  bits.truncate(static_cast<size_t>((count + 7) / 8));
}

uint64_t count_set_bits(const ByteBuffer& bits) {
  const auto* p = reinterpret_cast<const uint8_t*>(bits.data());
  const size_t n = bits.size();
  uint64_t count = 0;
  size_t i = 0;
  // Whole 8-byte words are counted first, copied through memcpy because the buffer need not be
  // aligned for uint64; the remaining bytes are counted one at a time.
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    count += static_cast<uint64_t>(__builtin_popcountll(word));
  }
  for (; i < n; ++i) count += static_cast<uint64_t>(__builtin_popcount(p[i]));
  return count;
}

void append_zeros(ByteBuffer& out, size_t n) {
  if (n == 0) return;
  out.ensure(n);
  std::memset(out.tail(), 0, n);
  out.advance(n);
}

template <class T>
T load(const ByteBuffer& buffer, uint64_t index) {
  T value;
  // memcpy reads the value at any byte position whatever the buffer's alignment; the caller keeps
  // index within the buffer.
  std::memcpy(&value, buffer.data() + index * sizeof(T), sizeof(T));
  return value;
}

template <class T>
void store(ByteBuffer& buffer, uint64_t index, T value) {
  std::memcpy(buffer.data() + index * sizeof(T), &value, sizeof(T));
}

template <class T>
void append_value(ByteBuffer& out, T value) {
  out.ensure(sizeof(T));
  std::memcpy(out.tail(), &value, sizeof(T));
  out.advance(sizeof(T));
}

// Whole and within int64: -2^63 <= value < 2^63.
bool is_whole(double value) {
  // 2^63 is excluded because it is one past INT64_MAX, which keeps the later cast in
  // finish_numbers defined. NaN fails the first test and infinity the last.
  return value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// A time of day, as the date text shows one.
bool has_time(double serial) { return serial - std::floor(serial) > 1e-9; }

}  // namespace

void ColumnBuilder::number(uint64_t row, double value) {
  // Once the column is Number, accept is skipped. Otherwise accept either starts the kind or, on a
  // mismatch, turns the column to text, and the value is then written as its plain-number text.
  if (kind_ != Kind::Number && !accept(Kind::Number)) {
    fill_to(row);
    reader::append_plain_number(text_, value);
    return end_text_value(row);
  }
  // fill_to pads the rows between the last value and this one with nulls, so the double lands at
  // index `row`.
  fill_to(row);
  // One fractional or out-of-range value keeps the whole column Float64.
  whole_ = whole_ && is_whole(value);
  append_value(values_, value);
  set_bit(validity_, row);
  length_ = row + 1;
}

void ColumnBuilder::date(uint64_t row, double serial) {
  if (kind_ != Kind::Date && !accept(Kind::Date)) {
    fill_to(row);
    reader::append_date_text(text_, serial, system_);
    return end_text_value(row);
  }
  fill_to(row);
  // One serial with a time of day makes the whole column TimestampMs at finish.
  has_time_ = has_time_ || has_time(serial);
  append_value(values_, serial);
  set_bit(validity_, row);
  length_ = row + 1;
}

void ColumnBuilder::boolean(uint64_t row, bool value) {
  if (kind_ != Kind::Boolean && !accept(Kind::Boolean)) {
    fill_to(row);
    text_.append(value ? std::string_view("TRUE") : std::string_view("FALSE"));
    return end_text_value(row);
  }
  fill_to(row);
  // This covers the row itself even when value is false and no bit gets set, so values_ always
  // spans row+1 bits.
  ensure_bits(values_, row + 1);
  if (value) set_bit(values_, row);
  set_bit(validity_, row);
  length_ = row + 1;
}

void ColumnBuilder::text(uint64_t row, std::string_view text) {
  // accept's answer is ignored: from any kind it leaves the column Text, through begin from Empty
  // or become_text from a typed kind.
  if (kind_ != Kind::Text) accept(Kind::Text);
  fill_to(row);
  text_.append(text);
  end_text_value(row);
}

void ColumnBuilder::error(uint64_t row, std::string_view text) {
  // In a text column an error is just its text. Elsewhere it is held with its place in error_text_
  // and its row stays null, so begin or become_text can restore the text later.
  if (kind_ == Kind::Text) return this->text(row, text);
  errors_.push_back({row, error_text_.size(), text.size()});
  error_text_.append(text);
  // This moves length_ past the error row without storing a value; in an Empty column it only
  // moves length_.
  fill_to(row + 1);  // null in a typed column
}

void ColumnBuilder::truncate(uint64_t rows) {
  while (!errors_.empty() && errors_.back().row >= rows) errors_.pop_back();
  if (rows >= length_) return;
  switch (kind_) {
    case Kind::Empty: break;
    case Kind::Number:
    // Each row takes 8 bytes, so rows*8 keeps rows 0..rows-1.
    case Kind::Date: values_.truncate(static_cast<size_t>(rows * 8)); break;
    // The bit buffer keeps its size; clearing the dropped bits restores the rule that bits past
    // length_ are zero.
    case Kind::Boolean: clear_bits(values_, rows, length_); break;
    case Kind::Text:
      // The offset at index `rows` is where that row began, so it is the end of the kept text, and
      // rows+1 offsets remain. Example: offsets 0,3,5,9 cut to 2 rows keep text bytes 0..5 and
      // offsets 0,3,5.
      text_.truncate(static_cast<size_t>(load<int64_t>(values_, rows)));
      values_.truncate(static_cast<size_t>((rows + 1) * 8));
      break;
  }
  clear_bits(validity_, rows, length_);
  length_ = rows;
}

void ColumnBuilder::move_last_row(uint64_t from, uint64_t to) {
  // A held error at the moved row follows it to its new row.
  if (!errors_.empty() && errors_.back().row == from) errors_.back().row = to;
  const bool valid = get_bit(validity_, from);
  clear_bit(validity_, from);
  const uint64_t moved = to - from;
  switch (kind_) {
    case Kind::Empty: break;
    case Kind::Number:
    case Kind::Date: {
      // Example: from=3, to=5 cuts values_ after row 2, zero-fills rows 3 and 4, and puts the
      // value at index 5.
      const double value = load<double>(values_, from);
      values_.truncate(static_cast<size_t>(from * 8));
      append_zeros(values_, static_cast<size_t>(moved * 8));
      append_value(values_, value);
      break;
    }
    case Kind::Boolean: {
      const bool value = get_bit(values_, from);
      clear_bit(values_, from);
      ensure_bits(values_, to + 1);
      if (value) set_bit(values_, to);
      break;
    }
    case Kind::Text: {
      // Offsets 0..from stay; the rows moved over end where the value starts.
      const int64_t start = load<int64_t>(values_, from);
      const int64_t end = load<int64_t>(values_, from + 1);
      values_.truncate(static_cast<size_t>((from + 1) * 8));
      values_.ensure(static_cast<size_t>(moved * 8 + 8));
      // Example: from=2, to=4, with offsets[2]=7 and offsets[3]=12. Indices 3 and 4 get 7, so rows
      // 2 and 3 are empty, and index 5 gets 12, so row 4 spans 7..12.
      for (uint64_t i = 0; i < moved; ++i) append_value(values_, start);
      append_value(values_, end);
      break;
    }
  }
  // The validity bit moves with the value; the in-between rows stay null because their bits are
  // zero.
  if (valid) set_bit(validity_, to);
  length_ = to + 1;
}

uint64_t ColumnBuilder::finished_size(uint64_t rows) const {
  const uint64_t bits = (rows + 7) / 8;
  // An Empty column with held errors becomes text at finish: its error text, rows+1 offsets and
  // the validity bits. Without errors it needs no buffers. Example: 10 rows and 10 bytes of error
  // text give 10 + 88 + 2 = 100.
  if (kind_ == Kind::Empty) return errors_.empty() ? 0 : error_text_.size() + (rows + 1) * 8 + bits;
  const uint64_t missing = rows > length_ ? rows - length_ : 0;
  // Each row not yet given adds one 8-byte slot. The current size() counts every buffer, held
  // errors included, so the total is an estimate.
  return size() + missing * 8 + bits;
}

bool ColumnBuilder::accept(Kind kind) {
  if (kind_ == Kind::Empty) {
    begin(kind);
    return true;
  }
  // Only a typed column meeting another kind becomes text. A Text column stays Text, and then the
  // result is false unless Text was asked.
  if (kind_ != kind && kind_ != Kind::Text) become_text();
  return kind_ == kind;
}

// The rows so far are all null, or error values.
void ColumnBuilder::begin(Kind kind) {
  kind_ = kind;
  switch (kind) {
    case Kind::Empty: break;
    case Kind::Number:
    // Rows so far are null or held errors, so their slots are zeros.
    case Kind::Date: append_zeros(values_, static_cast<size_t>(length_ * 8)); break;
    case Kind::Boolean: ensure_bits(values_, length_); break;
    case Kind::Text: {
      const uint64_t rows = length_;
      // Text starts over from row 0 with a first offset. Each held error, in row order, becomes
      // its text and gets its validity bit through end_text_value, and fill_to pads the gaps and
      // the tail as empty null rows.
      length_ = 0;
      push_offset();
      for (const HeldError& e : errors_) {
        fill_to(e.row);
        text_.append(error_text_.data() + e.offset, static_cast<size_t>(e.length));
        end_text_value(e.row);
      }
      fill_to(rows);
      errors_.clear();
      error_text_ = ByteBuffer();
      break;
    }
  }
}

// A typed column meets another kind: every value so far becomes its cell
// text, and every error value its text.
void ColumnBuilder::become_text() {
  const Kind old_kind = kind_;
  // The old buffer is moved aside because values_ is rewritten as offsets while the old doubles or
  // bits are still read row by row.
  const ByteBuffer old = std::move(values_);
  const uint64_t rows = length_;
  values_ = ByteBuffer();
  kind_ = Kind::Text;
  length_ = 0;
  push_offset();
  size_t next_error = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    // errors_ is in ascending row order because values arrive in row order, so one cursor matches
    // them as r advances.
    if (next_error < errors_.size() && errors_[next_error].row == r) {
      const HeldError& e = errors_[next_error++];
      text_.append(error_text_.data() + e.offset, static_cast<size_t>(e.length));
      // An error row was null in the typed column; as text it becomes a valid value.
      set_bit(validity_, r);
    } else if (get_bit(validity_, r)) {
      switch (old_kind) {
        case Kind::Number: reader::append_plain_number(text_, load<double>(old, r)); break;
        case Kind::Date: reader::append_date_text(text_, load<double>(old, r), system_); break;
        case Kind::Boolean: text_.append(get_bit(old, r) ? std::string_view("TRUE") : std::string_view("FALSE")); break;
        case Kind::Empty:
        case Kind::Text: break;
      }
    }
    push_offset();
    length_ = r + 1;
  }
  errors_.clear();
  error_text_ = ByteBuffer();
}

// Rows from length_ up to `row` are null.
void ColumnBuilder::fill_to(uint64_t row) {
  // Nothing needs padding when row is at or before length_, so a repeated call for the same row
  // has no effect.
  if (row <= length_) return;
  const uint64_t missing = row - length_;
  switch (kind_) {
    case Kind::Empty: break;
    case Kind::Number:
    case Kind::Date: append_zeros(values_, static_cast<size_t>(missing * 8)); break;
    case Kind::Boolean: ensure_bits(values_, row); break;
    case Kind::Text: {
      // Each skipped text row repeats the current end offset: an empty span, left null by its
      // unset validity bit.
      const int64_t end = static_cast<int64_t>(text_.size());
      values_.ensure(static_cast<size_t>(missing * 8));
      for (uint64_t i = 0; i < missing; ++i) append_value(values_, end);
      break;
    }
  }
  length_ = row;
}

void ColumnBuilder::push_offset() { append_value(values_, static_cast<int64_t>(text_.size())); }

void ColumnBuilder::end_text_value(uint64_t row) {
  push_offset();
  set_bit(validity_, row);
  length_ = row + 1;
}

ArrowColumn ColumnBuilder::finish(std::string name, uint64_t rows) {
  // Rows past the table's end (empty rows kept when a later row was
  // dropped) go, so that every buffer holds exactly `rows` rows.
  truncate(rows);
  // Rows from length_ up to `rows` that never got a value are padded as nulls, so each buffer
  // holds exactly `rows` rows.
  fill_to(rows);
  if (kind_ == Kind::Empty && !errors_.empty()) begin(Kind::Text);  // only error values: their texts
  ArrowColumn column;
  column.name = std::move(name);
  switch (kind_) {
    case Kind::Empty:
      column.type = ColumnType::Null;
      column.null_count = static_cast<int64_t>(rows);
      return column;
    case Kind::Number: finish_numbers(column, rows); break;
    case Kind::Date: finish_dates(column, rows); break;
    case Kind::Boolean:
      column.type = ColumnType::Boolean;
      trim_bits(values_, rows);
      break;
    case Kind::Text: column.type = ColumnType::LargeUtf8; break;
  }
  trim_bits(validity_, rows);
  // Counting unset bits gives the nulls because trim_bits cut the bitmap to `rows` and the bits
  // past length_ are zero.
  column.null_count = static_cast<int64_t>(rows - count_set_bits(validity_));
  // The validity bitmap is left out when no row is null.
  if (column.null_count != 0) column.validity = std::move(validity_);
  column.values = std::move(values_);
  column.text = std::move(text_);
  return column;
}

// Int64 when every number is whole and fits, converted where it lies.
void ColumnBuilder::finish_numbers(ArrowColumn& column, uint64_t rows) {
  if (!whole_) {
    column.type = ColumnType::Float64;
    return;
  }
  column.type = ColumnType::Int64;
  // The conversion is done in place: each int64 fills the same 8 bytes as its double, and null
  // rows hold 0.0, which becomes 0.
  for (uint64_t r = 0; r < rows; ++r) store(values_, r, static_cast<int64_t>(load<double>(values_, r)));
}

// Milliseconds since 1970-01-01 when some date has a time of day, else days
// (written over the serials, four bytes for eight). A serial outside the
// type's range (or not a number) becomes null.
void ColumnBuilder::finish_dates(ArrowColumn& column, uint64_t rows) {
  const double epoch = system_ == reader::DateSystem::Days1904 ? kUnixEpochSerial1904 : kUnixEpochSerial1900;
  if (has_time_) {
    column.type = ColumnType::TimestampMs;
    for (uint64_t r = 0; r < rows; ++r) {
      const double serial = load<double>(values_, r);
      const double day = std::floor(serial);
      int64_t ms = 0;
      if (get_bit(validity_, r)) {
        const double days = day - epoch;
        // NaN fails both comparisons and so becomes null as well.
        if (days >= -kMaxTimestampDays && days <= kMaxTimestampDays) {
          // Example, 1900 system: serial 25569.75 gives day 25569 and days 0, so ms = round(0.75 *
          // 86400000) = 64,800,000.
          ms = static_cast<int64_t>(days) * kMsPerDay + std::llround((serial - day) * static_cast<double>(kMsPerDay));
        } else {
          clear_bit(validity_, r);
        }
      }
      // Null rows store 0 in their slot.
      store(values_, r, ms);
    }
    return;
  }
  column.type = ColumnType::Date32;
  for (uint64_t r = 0; r < rows; ++r) {
    // Example, 1904 system: serial 24108 gives 24108 - 24107 = 1 day.
    const double days = std::floor(load<double>(values_, r)) - epoch;
    int32_t value = 0;
    if (get_bit(validity_, r)) {
      if (days >= -2147483648.0 && days <= 2147483647.0) {
        value = static_cast<int32_t>(days);
      } else {
        clear_bit(validity_, r);
      }
    }
    store(values_, r, value);  // index r's four bytes lie at or before serial r's eight
  }
  // After the in-place rewrite only 4 bytes per row remain.
  values_.truncate(static_cast<size_t>(rows * 4));
}

}  // namespace sorvo::arrow
