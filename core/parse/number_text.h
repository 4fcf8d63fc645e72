// Numbers as the reader reads them from cell values and writes them out.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/byte_buffer.h"

namespace sorvo::reader {

// Reads `text` as a number: an optional sign, then digits with an optional
// decimal point and fraction (at least one digit), then an optional exponent;
// or inf, infinity or nan in any letter case, optionally signed. Nothing
// else, not even whitespace. Values beyond the double range become
// infinities (or zero, below it).
bool parse_number(std::string_view text, double& value);

// An unsigned decimal integer with an optional leading '+', no overflow.
bool parse_unsigned(std::string_view text, uint64_t& value);
bool parse_u32(std::string_view text, uint32_t& value);

// JSON number text: shortest round-trip digits, positional with ".0" kept
// on whole numbers when the decimal exponent is within -5..15, otherwise
// d.ddde±x. The value must be finite.
void append_json_number(ByteBuffer& out, double value);

// Cell text of a number: shortest round-trip digits, always positional and
// without a fraction on whole numbers; "NaN", "inf" and "-inf".
void append_plain_number(ByteBuffer& out, double value);

}  // namespace sorvo::reader
