/*
 * Renders each incoming row into its sheet's text as soon as it arrives. begin_sheets must run
 * first to fix the locale, and begin_rows before each sheet's rows to set its columns. After the
 * first fault no further row is rendered, and that fault stays with the sheet where it happened.
 */
#include "core/pipeline/eager_rows.h"

#include <algorithm>

#include "core/pipeline/write_pipeline.h"

namespace sorvo {

void EagerRows::begin_sheets(const std::optional<std::string>& locale) {
  locale_ = locale ? *locale : std::string(kDefaultLocale);
}

void EagerRows::begin_rows(size_t index, const std::vector<Column>& columns) {
  // Sheets may begin at any index, so the list grows to reach it; entries of sheets never begun
  // keep used false, and sheet() reports them as absent.
  if (sheets_.size() <= index) sheets_.resize(index + 1);
  SheetRows& sheet = sheets_[index];
  sheet.used = true;
  // The body is made only with a pipeline and only once per sheet; a repeated begin_rows for the
  // same index keeps it.
  if (pipeline_ != nullptr && !sheet.body) sheet.body = std::make_unique<EntryBody>();
  columns_ = &columns;
}

void EagerRows::row(size_t index, const Row& row, const CellStore& store) {
  if (failed_) return;
  SheetRows& sheet = sheets_[index];
  RowContext ctx{*columns_, locale_, registry_, sheet.lints, sheet.memo};
  Status status = render_row(sheet.text, row, store, sheet.count, ctx);
  if (status.failed()) {
    failed_ = true;
    sheet.error = std::move(status).error();
    return;
  }
  ++sheet.count;
  sheet.extent = std::max(sheet.extent, row.cell_count);
  // For example, text of kRowBlockSize plus 40 bytes submits exactly kRowBlockSize bytes, and the
  // 40 bytes move to a fresh buffer from the pipeline, so every submitted block has the same size.
  if (pipeline_ != nullptr && sheet.text.size() >= kRowBlockSize) {
    // A full block goes to be compressed; what the row put past its end
    // starts the next one.
    ByteBuffer next = pipeline_->take_buffer(kRowBlockCapacity);
    next.append(sheet.text.data() + kRowBlockSize, sheet.text.size() - kRowBlockSize);
    sheet.text.truncate(kRowBlockSize);
    Status submitted = pipeline_->submit(*sheet.body, std::move(sheet.text), false);
    sheet.text = std::move(next);
    if (submitted.failed()) {
      failed_ = true;
      sheet.error = std::move(submitted).error();
    }
  }
}

}  // namespace sorvo
