// Arrow decimals (32 to 256-bit two's complement integers with a scale) as
// plain decimal text, and the numbers a spreadsheet keeps without losing a
// digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvo::arrow {

// Scales a decimal column may have for its text to fit kDecimalTextRoom.
inline constexpr int32_t kMaxDecimalScale = 128;
inline constexpr size_t kDecimalTextRoom = 80 + kMaxDecimalScale + 4;

// Writes the value of the `width`-byte little-endian integer at `bytes`
// times 10^-scale as plain decimal text without exponent, trailing fraction
// zeros or a negative zero ("-12.5", "0.001", "1200", "0") into `out`, which
// has room for kDecimalTextRoom bytes; returns the length.
size_t decimal_text(const uint8_t* bytes, int32_t width, int32_t scale, char* out);

// Plain decimal text of an integer, as decimal_text writes it.
size_t integer_text(int64_t value, char* out);
size_t integer_text(uint64_t value, char* out);

// The double that `text` (as decimal_text writes it) stands for, when the
// cell written from that double carries exactly the same digits: its number
// text reads back as `text`. False when a double cannot hold the value
// without changing a digit (more than 15 to 17 significant digits).
bool exact_double(std::string_view text, double& out);

}  // namespace sorvo::arrow
