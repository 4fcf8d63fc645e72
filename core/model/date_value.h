// Conversion of date texts ("2023-03-15", "2023-03-15T12:30:05") to
// spreadsheet date serials (days since 1899-12-30).
#pragma once

#include <optional>
#include <string_view>

namespace sorvo {

// The serial of a date text, or nothing when the text is not a valid date:
// wrong shape, a month outside 1-12, a day that its month does not have, or
// a time piece out of range (hours 0-23, minutes 0-59, seconds 0 to below 60).
std::optional<double> date_text_serial(std::string_view text);

}  // namespace sorvo
