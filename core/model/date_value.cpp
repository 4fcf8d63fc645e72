/*
 * Splits a text into a Y-M-D date and an optional time after 'T', and checks each piece's range.
 * The date becomes a day count from 1899-12-30 using a March-based, 400-year-era calculation in
 * 128-bit integers. Any time is then added as a fraction of a day.
 */
#include "core/model/date_value.h"

#include <charconv>
#include <cstdint>

namespace sorvo {

namespace {

// A signed 64-bit decimal: optional "+", then ASCII digits only.
std::optional<int64_t> parse_i64(std::string_view s) {
  // `from_chars` rejects a leading '+', so it is stripped here; the whole piece must be consumed.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// A decimal number: optional sign, digits, optional fraction and exponent.
std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A second sign, as in "--1" or "+-2", is refused.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return std::nullopt;  // no "inf", "nan" or hex forms
  }
  double value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

bool is_leap(__int128 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t year, int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  return kDays[month - 1];
}

// Rounds toward negative infinity: floor_div(-1, 400) is -1, where plain division gives 0.
__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<double> date_text_serial(std::string_view text) {
  const size_t t = text.find('T');
  const std::string_view date = text.substr(0, t);

  int64_t piece[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dash = date.find('-', start);
    const bool last = i == 2;
    // A date needs exactly two dashes: "2023-03" and "2023-03-15-1" both fail. A leading '-'
    // leaves an empty first piece, which is also refused.
    if (last != (dash == std::string_view::npos)) return std::nullopt;  // not exactly three pieces
    const auto value = parse_i64(date.substr(start, last ? std::string_view::npos : dash - start));
    if (!value) return std::nullopt;
    piece[i] = *value;
    start = dash + 1;
  }
  const int64_t year = piece[0], month = piece[1], day = piece[2];
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;

  // Days since 1899-12-30 in the proleptic Gregorian calendar; 128-bit so that
  // any 64-bit year is computed without overflow.
  const __int128 y = month <= 2 ? static_cast<__int128>(year) - 1 : year;
  // January and February count as months 11 and 12 of the previous year, so a leap day falls at
  // the end of that year.
  const __int128 era = floor_div(y, 400);
  const __int128 yoe = y - era * 400;
  const __int128 m = month <= 2 ? month + 9 : month - 3;
  // For 1899-12-30: y=1899, era=4, yoe=299, m=9, giving 30+275+584388+109135+74-2-693900 = 0. The
  // date 1900-01-01 gives 2.
  const __int128 days = day + (153 * m + 2) / 5 + 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 - 693900;
  double serial = static_cast<double>(days);

  if (t != std::string_view::npos) {
    const std::string_view time = text.substr(t + 1);
    double parts[3] = {0, 0, 0};
    size_t count = 0;
    size_t from = 0;
    while (true) {
      const size_t colon = time.find(':', from);
      // A fourth time piece is refused.
      if (count == 3) return std::nullopt;
      const auto v = parse_decimal(time.substr(from, colon == std::string_view::npos ? colon : colon - from));
      if (!v) return std::nullopt;
      parts[count++] = *v;
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    // A time needs at least hours and minutes; seconds default to 0.
    if (count < 2) return std::nullopt;
    const double h = parts[0], mi = parts[1], s = parts[2];
    if (!(h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s < 60)) return std::nullopt;
    // For "12:30": (43200 + 1800) / 86400 = 0.3125 is added to the day count.
    serial += (h * 3600 + mi * 60 + s) / 86400;
  }
  return serial;
}

}  // namespace sorvo
