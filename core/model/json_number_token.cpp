/*
 * Checks a token against the JSON number grammar by hand, then converts it with `from_chars`. A
 * result outside the double range is judged by `tiny`: underflow reads as a signed zero, and
 * overflow is refused.
 */
#include "core/model/json_number_token.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sorvo {

namespace {

// Whether a number token out of the double range is below it (rather than
// above): the decimal order of its first significant digit plus its
// exponent is negative.
bool tiny(std::string_view token) {
  // Reached only for a token that passed the grammar check, so it is never empty.
  size_t i = token.front() == '-' ? 1 : 0;
  long order = 0;
  bool found = false;
  long integer_digits = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    if (found || token[i] != '0') {
      found = true;
      ++integer_digits;
    }
  }
  // Leading zeros are skipped, so "00123" and "123" both give order 2.
  order = integer_digits - 1;
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (!found) {
        --order;
        if (token[i] != '0') found = true;
      }
    }
  }
  long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    // The exponent is capped at 1e9 so that accumulating it cannot overflow a long.
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1000000000L);
    if (negative) exponent = -exponent;
  }
  // "1e400" gives 0+400, which is too large; "1e-400" gives -400, which is too small.
  return order + exponent < 0;
}

}  // namespace

bool read_double(std::string_view token, double& out) {
  // Trailing whitespace is allowed, and it is trimmed before the grammar check.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  const auto digits = [&](size_t& i) {
    const size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > start;
  };
  size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  // A leading 0 stands alone; in "01", the second digit fails the final length check.
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits(i)) {
    return false;
  }
  if (i < token.size() && token[i] == '.' && !digits(++i)) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits(i)) return false;
  }
  if (i != token.size()) return false;
  const auto result = std::from_chars(token.data(), token.data() + token.size(), out);
  if (result.ptr != token.data() + token.size()) return false;
  // An in-range result must also be finite.
  if (result.ec == std::errc()) return std::isfinite(out);
  if (result.ec != std::errc::result_out_of_range || !tiny(token)) return false;  // too large
  out = token.front() == '-' ? -0.0 : 0.0;  // too small: zero, as the parser reads it elsewhere
  return true;
}

}  // namespace sorvo
