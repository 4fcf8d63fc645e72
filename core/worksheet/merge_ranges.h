// Merged ranges of a sheet: read from their text, put in normal form and
// checked against the grid and against each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"

namespace sorvo {

// A rectangle of cells, 0-based and inclusive, top-left corner first.
struct MergeRange {
  uint32_t first_row;
  uint32_t first_column;
  uint32_t last_row;
  uint32_t last_column;
  bool operator==(const MergeRange&) const = default;
};

// The ranges to write, in list order and in normal form: corners given in
// any order ("C3:A1") become top-left and bottom-right ("A1:C3"). A range
// equal to an earlier one is left out with a "DroppedDuplicateMerge" lint.
// Fails with "BadCellRef" at the first range, in list order, that is not two
// cell references, reaches past row 1048576 or column XFD, or overlaps a range
// kept before it; lints of ranges before that one stay appended.
Result<std::vector<MergeRange>> check_merges(const std::vector<std::string>& merges, LintList& lints);

// Appends "A1:C3".
void append_merge_range(ByteBuffer& out, const MergeRange& range);

}  // namespace sorvo
