// Reading schema records out of JSON text.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/model/workbook.h"
#include "core/base/errors.h"

namespace sorvo {

class RowSink;

// Bytes the JSON parser may read past the end of a text: a caller that owns
// its text buffer can leave this much room (zeroed) after it.
inline constexpr size_t kJsonPadding = 64;

// Reads a whole workbook. Syntax faults are "InvalidJson", schema faults
// "SchemaViolation"; both end with " at line L column C" when the position is
// known.
// With `nul_terminated`, the caller promises that a NUL byte follows the
// text; it is then parsed where it stands whenever that is safe, instead of
// being copied into a padded buffer.
// With `rows`, rows are handed to the sink as they are read (see RowSink),
// and the read may end with the outcome ReadAgain.
Result<Workbook> read_workbook_json(std::string_view text, bool nul_terminated = false, RowSink* rows = nullptr);

// Reads JSON arrays of rows into `rows` and their cells into `store`, both
// emptied first. Every fault, syntax included, is "SchemaViolation". Keeps its
// parser and input buffer between chunks.
class JsonRowsReader {
 public:
  JsonRowsReader();
  ~JsonRowsReader();
  JsonRowsReader(const JsonRowsReader&) = delete;
  JsonRowsReader& operator=(const JsonRowsReader&) = delete;

  // A NUL-terminated text may be parsed where it stands (see read_workbook_json).
  // Exhausted memory comes back as the out-of-memory error.
  Status read(std::string_view text, bool nul_terminated, std::vector<Row>& rows, CellStore& store);

 private:
  Status read_chunk(std::string_view text, bool nul_terminated, std::vector<Row>& rows, CellStore& store);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sorvo
