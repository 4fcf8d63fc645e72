#pragma once

#include <string>
#include <string_view>

#include "core/model/workbook.h"
#include "core/pipeline/errors.h"

namespace sorvo {

// Checks the sheet list before anything is rendered: at least one sheet,
// valid names, no two names equal ignoring case. Returns the first fault.
Status validate_workbook(const Workbook& workbook);

// The name rules alone (empty, over 31 code points, forbidden characters).
Status check_sheet_name(std::string_view name);

// The full Unicode default lower-case form of `text` (final sigma included).
std::string lower_case(std::string_view text);

}  // namespace sorvo
