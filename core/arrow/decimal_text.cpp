#include "core/arrow/decimal_text.h"

#include <charconv>
#include <cstring>

#include "core/base/byte_buffer.h"
#include "core/xml/text.h"

namespace sorvo::arrow {

namespace {

constexpr uint64_t kTenToThe19 = 10000000000000000000ull;

// The magnitude of a two's complement integer of up to 256 bits, as four
// little-endian 64-bit limbs; true when it was negative.
bool load_magnitude(const uint8_t* bytes, int32_t width, uint64_t limbs[4]) {
  uint8_t full[32];
  const bool negative = (bytes[width - 1] & 0x80) != 0;
  std::memcpy(full, bytes, static_cast<size_t>(width));
  std::memset(full + width, negative ? 0xFF : 0x00, static_cast<size_t>(32 - width));
  for (int i = 0; i < 4; ++i) std::memcpy(&limbs[i], full + 8 * i, 8);
  if (negative) {  // two's complement: invert and add one
    unsigned carry = 1;
    for (int i = 0; i < 4; ++i) {
      limbs[i] = ~limbs[i] + carry;
      carry = carry != 0 && limbs[i] == 0 ? 1 : 0;
    }
  }
  return negative;
}

// Divides the limbs by 10^19 in place; returns the remainder.
uint64_t divide_chunk(uint64_t limbs[4]) {
  unsigned __int128 remainder = 0;
  for (int i = 3; i >= 0; --i) {
    const unsigned __int128 current = (remainder << 64) | limbs[i];
    limbs[i] = static_cast<uint64_t>(current / kTenToThe19);
    remainder = current % kTenToThe19;
  }
  return static_cast<uint64_t>(remainder);
}

bool is_zero(const uint64_t limbs[4]) { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0; }

// The decimal digits of the limbs, without leading zeros ("0" for zero);
// returns their count (at most 78).
size_t magnitude_digits(uint64_t limbs[4], char* out) {
  uint64_t chunks[5];
  size_t count = 0;
  do {
    chunks[count++] = divide_chunk(limbs);
  } while (!is_zero(limbs));
  size_t n = write_uint(out, chunks[count - 1]);
  for (size_t c = count - 1; c-- > 0;) {
    char piece[20];
    const size_t digits = write_uint(piece, chunks[c]);
    std::memset(out + n, '0', 19 - digits);
    std::memcpy(out + n + (19 - digits), piece, digits);
    n += 19;
  }
  return n;
}

}  // namespace

size_t decimal_text(const uint8_t* bytes, int32_t width, int32_t scale, char* out) {
  uint64_t limbs[4];
  const bool negative = load_magnitude(bytes, width, limbs);
  char digits[80];
  const size_t n = magnitude_digits(limbs, digits);
  char* o = out;
  if (n == 1 && digits[0] == '0') {
    *o = '0';
    return 1;
  }
  if (negative) *o++ = '-';
  if (scale <= 0) {
    std::memcpy(o, digits, n);
    o += n;
    std::memset(o, '0', static_cast<size_t>(-scale));
    o += -scale;
    return static_cast<size_t>(o - out);
  }
  // The fraction is the last `scale` digits (zero-padded on the left), less
  // its trailing zeros.
  const auto fraction_digits = static_cast<size_t>(scale);
  size_t last = n;
  while (last > 0 && digits[last - 1] == '0' && n - last < fraction_digits) --last;
  const size_t kept_fraction = fraction_digits - (n - last);
  if (n > fraction_digits) {
    std::memcpy(o, digits, n - fraction_digits);
    o += n - fraction_digits;
  } else {
    *o++ = '0';
  }
  if (kept_fraction == 0) return static_cast<size_t>(o - out);
  *o++ = '.';
  if (fraction_digits > n) {
    std::memset(o, '0', fraction_digits - n);
    o += fraction_digits - n;
    std::memcpy(o, digits, last);
    o += last;
  } else {
    std::memcpy(o, digits + (n - fraction_digits), kept_fraction);
    o += kept_fraction;
  }
  return static_cast<size_t>(o - out);
}

size_t integer_text(uint64_t value, char* out) { return write_uint(out, value); }

size_t integer_text(int64_t value, char* out) {
  if (value >= 0) return write_uint(out, static_cast<uint64_t>(value));
  out[0] = '-';
  return 1 + write_uint(out + 1, 0 - static_cast<uint64_t>(value));
}

bool exact_double(std::string_view text, double& out) {
  size_t significant = 0;
  size_t pending_zeros = 0;  // zeros that count only if a non-zero digit follows
  bool started = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (c == '0') {
      if (started) ++pending_zeros;
      continue;
    }
    significant += pending_zeros + 1;
    pending_zeros = 0;
    started = true;
  }
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if (significant <= 15) return true;  // every such decimal survives the double and back
  if (significant > 17) return false;  // no double's shortest digits are this many
  ByteBuffer written;
  write_number(written, out);
  return written.view() == text;
}

}  // namespace sorvo::arrow
