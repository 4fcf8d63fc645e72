// Reading schema records out of JSON text.
//
// Three routes read JSON text; they are taken as follows.
//
//  - The positioned read (json_positioned_read.h over json_text_source.h):
//    simdjson On-Demand, forward only, every fault with " at line L column C".
//    It reads every workbook, and every text the other two refuse. When the
//    structural pass fails, the text is read again up to the fault, so that a
//    schema fault standing earlier is the one reported.
//  - Row batches (json_row_batches.h): inside the positioned read of a
//    workbook that hands rows to a RowSink, a sheet's rows are skipped over
//    in runs of about 256 KiB, each run parsed whole to a tape and read from
//    there. Anything unexpected, a fault included, makes the schema reader
//    stop with the outcome ReadAgain: the workbook is read again without the
//    sink.
//  - The whole-chunk tape (json_tape_rows.h): JsonRowsReader parses a chunk
//    whole to a tape and reads it; on any fault it reads the chunk again
//    with the positioned read.
//
// The tape routes report no positions and never report a fault themselves
// (their refusal is the outcome Unlocated).
// What they must agree on with the positioned read: a text they accept, the
// positioned read accepts too, with the same values (cells, formats, styles,
// rows, and so the same output bytes and lints); and they refuse every text
// the positioned read refuses, which then reports the first fault in
// document order with its message. Their parse is at least as strict (it
// validates every value; its depth limit is the one the positioned read
// applies to skipped values); where it is stricter (an integer beyond 64
// bits, a number token the parser's own readers refuse), the positioned read
// is what reads the text. The write fuzzer (fuzz/fuzz_write_json.cpp) and
// tests/test_pipeline.py compare the routes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/model/workbook.h"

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
