// Reading an .xlsx package into sheets of typed cell values.
#pragma once

#include <string_view>

#include "core/parse/parsed_sheet.h"
#include "core/parse/read_limits.h"
#include "core/pipeline/errors.h"

namespace sorvo::reader {

// Sheets in workbook order, with shared strings resolved and date cells
// recognised by their number formats; or the first fault: those of
// read_zip, or "not an .xlsx (no xl/workbook.xml)". Anything else irregular
// in the parts is absorbed, never reported. A worksheet part named by
// several sheets is read once, for the first of them. Allocation failure
// throws std::bad_alloc.
Result<ParsedWorkbook> read_xlsx(std::string_view data, const ReadLimits& limits = {});

}  // namespace sorvo::reader
