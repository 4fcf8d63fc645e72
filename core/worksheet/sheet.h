// Everything of a worksheet part except the rows: the head before them and
// the tail after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/model/workbook.h"

namespace sorvo {

// Appends the head: declaration, worksheet element, sheet properties,
// dimension, view and frozen pane, default row format, column definitions and
// the opening of the cell data. Clamps are recorded as lints.
void render_sheet_head(ByteBuffer& out, const Sheet& sheet, uint64_t row_count, uint32_t column_extent,
                       LintList& lints);

// Appends the tail: the close of the cell data, merged ranges and the end of
// the worksheet. Fails with "BadCellRef" on a merge range that is invalid,
// off the grid or overlapping another (see merge_ranges.h).
Status render_sheet_tail(ByteBuffer& out, const std::vector<std::string>& merges, LintList& lints);

}  // namespace sorvo
