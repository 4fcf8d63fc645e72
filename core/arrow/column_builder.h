// One column of a sheet, built cell by cell, its type settled by what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/sheet_table.h"
#include "core/parse/parsed_sheet.h"

namespace sorvo::arrow {

// Builds one column from the cells below the header, in row order; a row
// that gets no value is null. The type follows the values: numbers give
// Float64, or Int64 when every number is whole and fits; booleans give
// Boolean; dates give Date32, or TimestampMs when any carries a time of day;
// texts give LargeUtf8. A second kind of value turns the column into text,
// every value then written as its cell text (as CSV shows it). Error values
// are null in a typed column and their text in a text column, so their text
// is kept aside until the column's type is known.
class ColumnBuilder {
 public:
  // Date serials count days from day 0 of `system`.
  explicit ColumnBuilder(reader::DateSystem system) : system_(system) {}

  // Each call gives the value of a row after every row given so far.
  void number(uint64_t row, double value);
  void date(uint64_t row, double serial);
  void boolean(uint64_t row, bool value);
  void text(uint64_t row, std::string_view text);
  void error(uint64_t row, std::string_view text);

  // Forgets every row from `rows` on (a row the reader dropped). The type
  // stays as those rows made it.
  void truncate(uint64_t rows);

  // Moves the value of row `from`, the last one given, down to row `to`;
  // the rows between become null.
  void move_last_row(uint64_t from, uint64_t to);

  // Rows given so far, nulls included.
  uint64_t length() const { return length_; }
  // The bytes its buffers hold now.
  uint64_t size() const {
    return validity_.size() + values_.size() + text_.size() + error_text_.size() + errors_.size() * sizeof(HeldError);
  }
  // About the bytes of the column that finish(.., rows) would make.
  uint64_t finished_size(uint64_t rows) const;

  // The finished column of `rows` rows; rows given beyond them (nulls
  // only) are left out.
  ArrowColumn finish(std::string name, uint64_t rows);

 private:
  enum class Kind : uint8_t { Empty, Number, Boolean, Date, Text };
  struct HeldError {
    uint64_t row;
    uint64_t offset;  // in error_text_
    uint64_t length;
  };

  // Makes `kind` the column's kind; false when the column holds another
  // kind already and has become text instead.
  bool accept(Kind kind);
  void begin(Kind kind);
  void become_text();
  void fill_to(uint64_t row);
  void push_offset();
  void end_text_value(uint64_t row);
  void finish_numbers(ArrowColumn& column, uint64_t rows);
  void finish_dates(ArrowColumn& column, uint64_t rows);

  reader::DateSystem system_;
  Kind kind_ = Kind::Empty;
  uint64_t length_ = 0;    // rows given so far, nulls included
  bool whole_ = true;      // Number: every value whole and within int64
  bool has_time_ = false;  // Date: some value has a time of day
  ByteBuffer validity_;    // bits, zero beyond length_
  ByteBuffer values_;      // doubles (Number, Date), bits (Boolean), offsets (Text)
  ByteBuffer text_;
  std::vector<HeldError> errors_;  // error values of a column not (yet) text
  ByteBuffer error_text_;
};

}  // namespace sorvo::arrow
