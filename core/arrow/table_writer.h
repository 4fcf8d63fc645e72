// An Arrow table (a stream of record batches) written into the open sheet of
// a streaming writer: an optional bold header row of the column names, then
// every row of every batch, rendered straight from the batches' buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/arrow/arrow_source.h"
#include "core/arrow/column_plan.h"
#include "core/arrow/column_values.h"
#include "core/arrow/time_zone.h"
#include "core/base/errors.h"
#include "core/model/workbook.h"
#include "core/stream/workbook_writer.h"

namespace sorvo::arrow {

struct TableOptions {
  bool header = true;
  std::vector<ColumnOverride> overrides;  // the caller's overrides
  CellStore formats;                      // the formats the overrides' cells point into
};

class ArrowTableWriter {
 public:
  // Reads the source's schema and plans its columns, reading the files of
  // the time zones they name through `zone_files` (which need not outlive
  // this call); fails with the stream's fault or a column the plan refuses.
  // The source is released on every path, at the latest when the writer goes.
  static Result<std::unique_ptr<ArrowTableWriter>> open(ArrowSource source, TableOptions options,
                                                        ZoneFiles* zone_files);

  // Settles the columns' cell formats in the open sheet of `writer` and
  // writes the header row when asked.
  Status begin(WorkbookWriter& writer);

  // Reads the next batch and renders its rows into the open sheet; false at
  // the end of the data. The batch is released before this returns. It
  // touches nothing but the writer, the source and the batch: callers may
  // run it without the interpreter lock.
  Result<bool> write_next_batch(WorkbookWriter& writer);

  uint64_t rows_written() const { return rows_written_; }

 private:
  ArrowTableWriter(ArrowSource source, TableOptions options)
      : source_(std::move(source)), options_(std::move(options)) {}

  Status bind_batch(const ArrowArray& batch, ArrayView& rows);

  ArrowSource source_;
  TableOptions options_;
  TimeZones zones_;
  std::vector<ColumnPlan> plans_;
  std::vector<ColumnView> columns_;
  OwnedArray batch_;
  uint64_t rows_written_ = 0;
};

}  // namespace sorvo::arrow
