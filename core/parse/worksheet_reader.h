// Reading one worksheet part (internal to the workbook reader).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/parse/cell_sink.h"

namespace sorvo::reader {

struct SharedString {
  uint64_t offset;  // in the workbook's text pool
  uint64_t length;
};

// What the workbook, shared-strings and styles parts tell about cells.
struct CellContext {
  const std::vector<SharedString>* shared_strings;
  const std::vector<bool>* date_styles;  // per cell format: shows a date
};

// Hands the rows of the worksheet text `xml` (valid UTF-8) to `sink`. Rows
// keep their row numbers: the rows the part leaves out before a row it
// holds are handed over as skipped rows.
void read_worksheet(std::string_view xml, const CellContext& context, CellSink& sink);

}  // namespace sorvo::reader
