/*
 * Parses decimal text from cells into doubles and unsigned integers, and writes doubles back as
 * text. parse_number tries an exact fast path for short plain decimals, then the named infinities
 * and NaN, then a syntax check followed by std::from_chars. The two writers share shortest, which
 * takes the shortest round-trip scientific digits from std::to_chars, and append_positional, which
 * lays those digits out without an exponent.
 */
#include "core/parse/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sorvo::reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Shortest round-trip decimal digits of a finite, non-negative value, and the
// exponent of the first digit (value = d.ddd x 10^exponent).
struct Decimal {
  char digits[24];
  int count;
  int exponent;
};

// With no precision given, to_chars prints the shortest digits that read back to the same double;
// 1234.5 becomes "1.2345e+03", so digits "12345", count 5 and exponent 3.
Decimal shortest(double magnitude) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Decimal d{};
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  bool negative = false;
  if (p < r.ptr) ++p;  // 'e'
  if (p < r.ptr && (*p == '+' || *p == '-')) negative = *p++ == '-';
  for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  d.exponent = negative ? -exponent : exponent;
  return d;
}

// Writes the digits positionally; `whole_suffix` (".0" or "") follows a
// value without fraction.
void append_positional(ByteBuffer& out, const Decimal& d, std::string_view whole_suffix) {
  // Exponent -3 with digits "12" pushes two zeros after "0.", giving 0.0012.
  if (d.exponent < 0) {
    out.lit("0.");
    for (int i = -1; i > d.exponent; --i) out.push('0');
    out.append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  const int integer_digits = d.exponent + 1;
  // Digits "12" at exponent 3 are padded to "1200" plus the suffix; digits "12345" at exponent 3
  // split as "1234.5".
  if (d.count <= integer_digits) {
    out.append(d.digits, static_cast<size_t>(d.count));
    for (int i = d.count; i < integer_digits; ++i) out.push('0');
    out.append(whole_suffix);
  } else {
    out.append(d.digits, static_cast<size_t>(integer_digits));
    out.push('.');
    out.append(d.digits + integer_digits, static_cast<size_t>(d.count - integer_digits));
  }
}

// Plain decimals of at most 15 digits and 22 after the point, the numbers
// cells hold most: the digits make an integer below 2^53 and the power of
// ten is exact, so one division rounds correctly. False for anything else.
bool parse_short_decimal(std::string_view body, double& value) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const size_t n = body.size();
  // Sixteen bytes allow 15 digits and one point; a longer body goes to the general path.
  if (n == 0 || n > 16) return false;
  uint64_t digits = 0;
  size_t count = 0;
  size_t point = n;
  for (size_t j = 0; j < n; ++j) {
    const char c = body[j];
    if (is_digit(c)) {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      ++count;
    } else if (c == '.' && point == n) {
      point = j;
    } else {
      return false;
    }
  }
  // A lone point has no digits and fails here. Fifteen digits stay below 2^53, and the fraction
  // length is at most 15, so its power of ten is exact: "12.5" gives 125 / 10.
  if (count == 0 || count > 15) return false;
  const size_t fraction = point == n ? 0 : n - point - 1;
  value = static_cast<double>(digits) / kPowersOfTen[fraction];
  return true;
}

}  // namespace

bool parse_number(std::string_view text, double& value) {
  size_t i = 0;
  bool negative = false;
  // The sign is taken here because std::from_chars does not accept a leading '+'.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view body = text.substr(i);
  if (parse_short_decimal(body, value)) {
    if (negative) value = -value;
    return true;
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equals_ignoring_case(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Syntax check, noting where the first significant digit stands so that
  // an out-of-range result can be told apart as overflow or underflow.
  size_t j = 0;
  const size_t n = body.size();
  size_t digits = 0;
  long long magnitude = 0;  // decimal exponent of the first non-zero digit, before the exponent part
  bool seen_nonzero = false;
  long long integer_digits = 0;
  while (j < n && is_digit(body[j])) {
    if (body[j] != '0' && !seen_nonzero) seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
    ++j;
    ++digits;
  }
  // A non-zero integer digit sets the magnitude to one less than the count of significant integer
  // digits, so "0450" gives 2.
  if (seen_nonzero) magnitude = integer_digits - 1;
  if (j < n && body[j] == '.') {
    ++j;
    long long position = -1;
    while (j < n && is_digit(body[j])) {
      // In "0.00123" the digit 1 stands at position -3, which becomes the magnitude.
      if (body[j] != '0' && !seen_nonzero) {
        seen_nonzero = true;
        magnitude = position;
      }
      --position;
      ++j;
      ++digits;
    }
  }
  if (digits == 0) return false;
  long long exponent = 0;
  if (j < n && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    bool exponent_negative = false;
    if (j < n && (body[j] == '+' || body[j] == '-')) exponent_negative = body[j++] == '-';
    const size_t start = j;
    while (j < n && is_digit(body[j])) {
      // Accumulation stops growing past 10^9, which keeps the value within long long while still
      // telling overflow from underflow.
      if (exponent < 1000000000) exponent = exponent * 10 + (body[j] - '0');
      ++j;
    }
    if (j == start) return false;
    if (exponent_negative) exponent = -exponent;
  }
  // Anything after the number, such as a second point or a letter, rejects the text.
  if (j != n) return false;

  double parsed = 0;
  const auto r = std::from_chars(body.data(), body.data() + n, parsed, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // A first digit at 10^0 or above means the true value is at least 1, so an out-of-range result
    // is an overflow: "1e400" gives infinity, while "0.001e-400" gives 0.
    parsed = seen_nonzero && magnitude + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + n) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
}

bool parse_unsigned(std::string_view text, uint64_t& value) {
  size_t i = 0;
  // Only '+' is accepted as a sign; "+" alone and empty text both fail.
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // The check comes before the multiplication: with v = 1844674407370955161, any digit above 5
    // would pass the 64-bit maximum.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

bool parse_u32(std::string_view text, uint32_t& value) {
  uint64_t v = 0;
  if (!parse_unsigned(text, v) || v > std::numeric_limits<uint32_t>::max()) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

void append_json_number(ByteBuffer& out, double value) {
  // signbit also catches negative zero, which is written as "-0.0".
  if (std::signbit(value)) out.push('-');
  const Decimal d = shortest(std::fabs(value));
  // Exponents from -5 to 15 print positionally, with ".0" after whole values, so 3 gives "3.0".
  // Other exponents are written with an explicit sign, so 1e16 gives "1e+16" and 1.5e-7 gives
  // "1.5e-7".
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_positional(out, d, ".0");
    return;
  }
  out.push(d.digits[0]);
  if (d.count > 1) {
    out.push('.');
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out.push('e');
  out.push(d.exponent < 0 ? '-' : '+');
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, d.exponent < 0 ? -d.exponent : d.exponent);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append_plain_number(ByteBuffer& out, double value) {
  if (std::isnan(value)) return out.lit("NaN");
  if (std::isinf(value)) return value < 0 ? out.lit("-inf") : out.lit("inf");
  // Output is always positional and has no suffix, so 3 gives "3", 1e20 gives all 21 digits and
  // negative zero gives "-0".
  if (std::signbit(value)) out.push('-');
  append_positional(out, shortest(std::fabs(value)), "");
}

}  // namespace sorvo::reader
