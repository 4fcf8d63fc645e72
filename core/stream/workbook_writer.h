// The streaming writer: sheets opened, fed row by row, closed, and finished
// into a package. Rows are rendered as they arrive; no row records are kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/model/workbook.h"
#include "core/package/chunk_pipeline.h"
#include "core/package/deflate.h"
#include "core/package/spool_file.h"
#include "core/pipeline/package_output.h"
#include "core/pipeline/write_pipeline.h"
#include "core/style/style_registry.h"
#include "core/worksheet/cell_writer.h"
#include "core/worksheet/row.h"

namespace sorvo {

// Rows that a renderer of their own writes (an Arrow batch): the writer opens
// and closes each row, the source appends its cells.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Appends the cells of row `index` (0-based within the source), whose
  // number in the sheet is `row`.
  virtual Status render_cells(ByteBuffer& out, uint64_t index, const RowNumber& row) = 0;
};

class WorkbookWriter {
 public:
  // With `spool_directory` set (and no password), the stored bytes of every
  // finished block of rows go to an unnamed temporary file in that folder
  // rather than memory, so that the writer's memory stays bounded however
  // many rows it is given; finish() then writes the package to a streaming
  // sink. With compression, blocks are compressed on worker threads as they
  // fill, whether they are spooled or kept.
  WorkbookWriter(std::optional<std::string> locale, WriteOptions options, std::string spool_directory = {});

  // Closes the open sheet, if any, and opens `sheet` (its rows are
  // discarded). The name must pass the workbook's sheet-name rules and
  // differ, ignoring case, from every earlier sheet of this writer; a name
  // fault is reported before anything changes.
  Status start_sheet(Sheet sheet);

  // Renders one row into the open sheet. Without an open sheet it fails
  // (see check_sheet_open): a row is never dropped unseen. A failing row
  // leaves no trace (text and lints are restored), also when memory runs
  // out. A failure of the spool file is reported here too, and from then on.
  Status write_row(const Row& row, const CellStore& store);

  // Fails with "SchemaViolation" when no sheet is open.
  Status check_sheet_open() const;

  // Renders rows 0 to `count` - 1 of `rows`, each of `cells` cells, into the
  // open sheet; without an open sheet it fails as write_row does. The first
  // failing row leaves no trace and ends the call, also when memory runs out; the
  // rows before it stay written.
  Status write_rows(RowSource& rows, uint64_t count, uint32_t cells);

  // The cell-format index, in the open sheet, of a cell of column `column`
  // with number format `format` and, when given, `style` over the column's
  // own style. Fails as style registration does or, when memory runs out,
  // with the out-of-memory error; without an open sheet, 0.
  Result<uint32_t> cell_style_index(uint32_t column, const NumFmtRef& format, const CellStyle* style = nullptr);

  std::string_view locale() const { return locale_; }

  // Closes the open sheet; does nothing when none is open. On failure (an
  // invalid merge range) the sheet is lost and the writer stays usable; when
  // memory runs out the sheet stays open.
  Status end_sheet();

  // Closes the open sheet and stores the package in `sink`. Fails with
  // "EmptyWorkbook" when no sheet was ever closed. Every call reports
  // exhausted memory as the out-of-memory error. The writer must not be
  // used afterwards, whatever the outcome.
  Result<LintList> finish(OutputSink& sink);

  bool sheet_open() const { return open_ != nullptr; }

 private:
  Result<LintList> finish_package(OutputSink& sink);

  // Row text is rendered into blocks of exactly kRowBlockSize bytes (the
  // row that crosses the end is split), each handed on as soon as it is
  // full: kept for finish when the package is stored in memory, otherwise
  // given to the chunk pipeline. Blocks are cut where compressed chunks are
  // cut, so a streamed sheet compresses to the same bytes as a one-shot one.
  struct OpenSheet {
    Sheet sheet;
    ByteBuffer block;
    std::vector<ByteBuffer> blocks;  // full blocks of a stored package kept in memory
    EntryBody* body = nullptr;       // or where the pipeline delivers them
    ColumnFormatMemo memo;
    uint32_t rows_written = 0;
    uint32_t column_extent = 0;
  };
  struct ClosedSheet {
    std::string name;
    SheetPart part;
  };

  ByteBuffer new_block();
  // The open sheet's block of row text, made when it has none yet.
  ByteBuffer& row_block();
  // Passes the open block on once a row has filled it: what the row put past
  // kRowBlockSize starts the next block. On std::bad_alloc the block holds
  // what it held, cut to kRowBlockSize.
  Status pass_full_block(OpenSheet& open);
  // Passes `block` on (kept, or to the pipeline). It is moved from only once
  // nothing can fail for want of memory: a throw leaves it as it was.
  Status hand_off(OpenSheet& open, ByteBuffer& block, bool last);

  std::string locale_;
  WriteOptions options_;
  std::string spool_directory_;  // empty: no spooling
  StyleRegistry registry_;
  LintList lints_;
  std::vector<ClosedSheet> closed_;
  std::unordered_set<std::string> closed_names_;  // lower-case forms
  SpoolFile spool_;
  std::vector<std::unique_ptr<EntryBody>> bodies_;  // of every sheet given to the pipeline
  std::unique_ptr<OpenSheet> open_;
  // Declared last, so that it stops before anything it delivers to goes.
  std::unique_ptr<ChunkPipeline> pipeline_;
};

}  // namespace sorvo
