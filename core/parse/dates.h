// Which number formats show dates, and the text of a date serial.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "core/parse/parsed_sheet.h"

namespace sorvo::reader {

// True for the built-in date formats 14-22 and 45-47.
bool is_builtin_date_format(uint32_t id);

// True when a custom format code displays a date or time part: after leaving
// out quoted literals, backslash-escaped characters, bracketed sections
// ([Red], [$-409], [h]) and the characters that '_' and '*' take, it holds y
// or d (either case) or an h (either case) followed by ':'.
bool is_date_format_code(std::string_view code);

// Appends the text of the date serial `serial` (days from day 0 of `system`):
// YYYY-MM-DD, with THH:MM:SS when its fraction of a day exceeds 1e-9. The day
// number saturates at the 64-bit range (NaN counts as 0), so infinities and
// other serials past about 9.2e18 days give the same far-future or far-past
// date; years have at least four digits after their sign.
void append_date_text(ByteBuffer& out, double serial, DateSystem system);

}  // namespace sorvo::reader
