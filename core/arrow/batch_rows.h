// The rows of one Arrow batch as cells: each value read from its buffers and
// written through the shared cell writers, with no object per cell.
#pragma once

#include <cstdint>
#include <vector>

#include "core/arrow/column_plan.h"
#include "core/arrow/column_values.h"
#include "core/base/byte_buffer.h"
#include "core/stream/workbook_writer.h"

namespace sorvo::arrow {

class BatchRows final : public RowSource {
 public:
  // `rows` holds the batch's own validity (a null row is all blank);
  // `first_data_row` counts the rows of the table before this batch, for
  // messages.
  BatchRows(const std::vector<ColumnPlan>& plans, const std::vector<ColumnView>& columns, const ArrayView& rows,
            uint64_t first_data_row)
      : plans_(plans), columns_(columns), rows_(rows), first_data_row_(first_data_row) {}

  Status render_cells(ByteBuffer& out, uint64_t index, const RowNumber& row) override;

 private:
  Status render_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index);
  Status number_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index, const Scalar& value);
  Status number_text_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index,
                          const Scalar& value);
  Status serial_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index, const Scalar& value);
  Status text_cell(ByteBuffer& out, const RowNumber& row, uint32_t column, int64_t index, const Scalar& value);
  void blank_cell(ByteBuffer& out, const RowNumber& row, uint32_t column) const;
  // "SchemaViolation": column "{name}", row {n} (cell {ref}): {what}.
  Status fault(const RowNumber& row, uint32_t column, int64_t index, std::string_view what) const;

  const std::vector<ColumnPlan>& plans_;
  const std::vector<ColumnView>& columns_;
  const ArrayView& rows_;
  uint64_t first_data_row_;
  ByteBuffer scratch_;  // digits of numbers before they are checked or written as text
};

}  // namespace sorvo::arrow
