// What the serializers would write for a workbook, counted in cells, so that
// the fuzz targets render only outputs that fit in memory. A row may be
// padded with blanks up to column XFD by a single cell reference, a row
// number may leave out a million rows, and a Markdown table pads every row
// to the widest one, so a small input can legitimately ask for outputs of
// many gigabytes; those are read but not rendered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/parse/parsed_sheet.h"

namespace sorvo::reader {

// Cells of the JSON and CSV outputs (blank runs cell by cell), one for each
// row, left-out rows included, and the cells of the Markdown table; saturating.
inline uint64_t rendered_cells(const ParsedWorkbook& workbook) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = 0;
  for (const ParsedSheet& sheet : workbook.sheets) {
    uint64_t rows = sheet.row_ends.size();
    for (const RowGap& gap : sheet.gaps) rows += gap.count;
    uint64_t cells = 0;
    uint64_t widest = 1;
    for (size_t r = 0; r < sheet.row_ends.size(); ++r) {
      uint64_t width = 0;
      for (size_t i = sheet.row_begin(r); i < sheet.row_ends[r]; ++i) width += sheet.cells[i].width();
      cells += width;
      widest = std::max(widest, width);
    }
    uint64_t table = 0;
    if (__builtin_mul_overflow(rows, widest, &table) || __builtin_add_overflow(total, table, &total) ||
        __builtin_add_overflow(total, cells + rows, &total)) {
      return kMax;
    }
  }
  return total;
}

}  // namespace sorvo::reader
