/*
 * Recognises date number formats, built-in ones by id and custom ones by scanning the format code,
 * and turns a date serial into ISO-style text. append_date_text saturates the serial to a whole
 * day and shifts it to a day count from 0000-03-01. It splits that count into 400-year eras, then
 * into year, month and day within a year that starts in March, and finally writes any fraction of
 * the day as a time.
 */
#include "core/parse/dates.h"

#include <cmath>
#include <limits>

namespace sorvo::reader {

namespace {

// Division rounding toward negative infinity, so a day before 0000-03-01 falls in a negative era:
// -1 / 146097 gives -1, where C++ division gives 0.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The whole-day part of a serial as a 64-bit integer, saturating.
int64_t saturated_day(double serial) {
  // NaN must stop here: every comparison below would be false, and converting it to an integer is
  // undefined.
  if (std::isnan(serial)) return 0;
  const double d = std::floor(serial);
  // 2^63 is exactly representable; every double below it converts safely.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Digits are gathered in reverse, and the do-while gives "0" for zero; value 7 at width 2 gives
// "07", and wider values are never cut.
void append_padded(ByteBuffer& out, uint64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push('0');
  while (n > 0) out.push(buf[--n]);
}

}  // namespace

bool is_builtin_date_format(uint32_t id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

bool is_date_format_code(std::string_view code) {
  bool previous_h = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      i = close == std::string_view::npos ? code.size() : close;
      previous_h = false;
      continue;
    }
    if (c == '[') {
      const size_t close = code.find(']', i + 1);
      i = close == std::string_view::npos ? code.size() : close;
      previous_h = false;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown (or spaced, or repeated) as it is
      previous_h = false;
      continue;
    }
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == 'y' || lower == 'd') return true;
    // Matches codes such as "hh:mm"; an h not directly before the colon, as in "h m:", does not
    // count.
    if (lower == ':' && previous_h) return true;
    previous_h = lower == 'h';
  }
  return false;
}

void append_date_text(ByteBuffer& out, double serial, DateSystem system) {
  const int64_t day = saturated_day(serial);
  // Days from 0000-03-01 to day 0: 1899-12-30, or 1462 days later 1904-01-01.
  const int64_t offset = system == DateSystem::Days1904 ? 695361 : 693899;
  // Saturating, so the far ends stay in range.
  const int64_t z = day > std::numeric_limits<int64_t>::max() - offset ? std::numeric_limits<int64_t>::max()
                                                                        : day + offset;
  // Serial 1 in the 1900 system gives z = 693900, era 4, doe 109512, yoe 299, doy 305 and mp 9, so
  // day 31, month 12 and year 1899.
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                   // 0 .. 146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 .. 399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // 0 .. 365
  const int64_t mp = (5 * doy + 2) / 153;                                 // 0 .. 11, from March
  const int64_t dom = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  if (year < 0) out.push('-');
  // The magnitude is negated in unsigned arithmetic, which cannot overflow.
  append_padded(out, year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year), 4);
  out.push('-');
  append_padded(out, static_cast<uint64_t>(month), 2);
  out.push('-');
  append_padded(out, static_cast<uint64_t>(dom), 2);

  // Taken from the unsaturated serial: an infinite serial makes this NaN, which fails the test, so
  // no time is written. Serial 0.5 gives 43200 seconds, written as T12:00:00.
  const double fraction = serial - std::floor(serial);
  if (fraction > 1e-9) {
    const auto seconds = static_cast<int64_t>(std::round(fraction * 86400.0));
    out.push('T');
    append_padded(out, static_cast<uint64_t>(seconds / 3600), 2);
    out.push(':');
    append_padded(out, static_cast<uint64_t>(seconds % 3600 / 60), 2);
    out.push(':');
    append_padded(out, static_cast<uint64_t>(seconds % 60), 2);
  }
}

}  // namespace sorvo::reader
