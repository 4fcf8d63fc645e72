// parse_arrow(): one sheet of an .xlsx read into Arrow columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/arrow/sheet_table.h"
#include "core/base/errors.h"
#include "core/parse/read_limits.h"

namespace sorvo::arrow {

struct ArrowReadRequest {
  std::optional<std::string_view> sheet_name;  // the first sheet so named
  std::optional<int64_t> sheet_index;          // 0-based; the first sheet when neither is given
  bool header = true;                          // the first row holding a value names the columns
  // The reader's limits; output_size bounds the bytes of the table's
  // buffers and column names.
  reader::ReadLimits limits;
};

// Reads the package first, so a broken package is reported before an
// unknown sheet. Every fault is a SchemaViolation: the reader's faults, its
// limits passed, "no sheet named ...", "no sheet at index ..." and "workbook
// has no sheets"; except exhausted memory: the out-of-memory error.
Result<SheetTable> read_sheet_table(std::string_view data, const ArrowReadRequest& request);

}  // namespace sorvo::arrow
