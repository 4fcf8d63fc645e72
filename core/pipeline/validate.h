#pragma once

#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/workbook.h"

namespace sorvo {

// Checks the sheet list before anything is rendered: at least one sheet,
// valid names, no two names equal ignoring case. Returns the first fault.
Status validate_workbook(const Workbook& workbook);

// The name rules alone (empty, over 31 code points, empty once written,
// forbidden characters, an apostrophe at either end).
Status check_sheet_name(std::string_view name);

// What two sheet names are compared by: the lower-case form of the name as
// it is written (control characters, U+FFFE and U+FFFF dropped), so that no
// two sheets of a package end up with the same name.
std::string sheet_name_key(std::string_view name);

}  // namespace sorvo
