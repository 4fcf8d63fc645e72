// Reading schema records out of JSON text.
#pragma once

#include <string_view>
#include <vector>

#include "core/model/workbook.h"
#include "core/pipeline/errors.h"

namespace sorvo {

// Reads a whole workbook. Syntax faults are "InvalidJson", schema faults
// "SchemaViolation"; both end with " at line L column C" when the position is
// known.
Result<Workbook> read_workbook_json(std::string_view text);

// Reads a JSON array of rows, appending them to `rows` and their cells to
// `store`. Every fault, syntax included, is "SchemaViolation".
Status read_rows_json(std::string_view text, std::vector<Row>& rows, CellStore& store);

}  // namespace sorvo
