// Rendering rows while the workbook is still being read, so that a one-shot
// write never holds its rows as records: each row goes straight to the text
// of its sheet. Render faults are held back until the read is complete, so
// that schema and validation faults are still reported first. With a chunk
// pipeline, full blocks of a sheet's rows are compressed while the rest of
// the workbook is still being read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/model/schema_reader.h"
#include "core/package/chunk_pipeline.h"
#include "core/style/style_registry.h"
#include "core/worksheet/row.h"

namespace sorvo {

class EagerRows final : public RowSink {
 public:
  struct SheetRows {
    bool used = false;  // the sheet's rows came through this sink
    ByteBuffer text;    // the rows not yet given to the pipeline
    std::unique_ptr<EntryBody> body;  // with a pipeline: where the full blocks went
    ColumnFormatMemo memo;
    LintList lints;  // row lints, placed after the head's when the sheet is finished
    uint64_t count = 0;
    uint32_t extent = 0;
    std::optional<SorvoXlsxError> error;  // the first render fault of the workbook
  };

  explicit EagerRows(StyleRegistry& registry) : registry_(registry) {}

  // Full blocks of rows go to `pipeline` from now on. It must stop before
  // this sink goes: the bodies it delivers to live here.
  void set_pipeline(ChunkPipeline* pipeline) { pipeline_ = pipeline; }

  void begin_sheets(const std::optional<std::string>& locale) override;
  void begin_rows(size_t index, const std::vector<Column>& columns) override;
  void row(size_t index, const Row& row, const CellStore& store) override;

  // The rows of sheet `index`, or nullptr when they did not come through here.
  SheetRows* sheet(size_t index) {
    return index < sheets_.size() && sheets_[index].used ? &sheets_[index] : nullptr;
  }

 private:
  StyleRegistry& registry_;
  ChunkPipeline* pipeline_ = nullptr;
  std::string locale_;
  const std::vector<Column>* columns_ = nullptr;  // of the sheet being read
  std::vector<SheetRows> sheets_;
  bool failed_ = false;  // after the first fault nothing more is rendered
};

}  // namespace sorvo
