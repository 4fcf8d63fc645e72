#include "core/stream/workbook_writer.h"

#include "core/package/package_writer.h"
#include "core/pipeline/validate.h"
#include "core/worksheet/sheet.h"

namespace sorvo {

WorkbookWriter::WorkbookWriter(std::optional<std::string> locale, WriteOptions options, std::string spool_directory)
    : locale_(locale ? std::move(*locale) : std::string(kDefaultLocale)), options_(std::move(options)) {
  // An encrypted package is assembled in memory: there is nothing to spool.
  if (!options_.password || options_.password->empty()) spool_directory_ = std::move(spool_directory);
  if (options_.compression != Compression::None || !spool_directory_.empty()) {
    // Without compression a worker only checksums and spools: one is plenty.
    const unsigned threads =
        options_.compression == Compression::None ? 1u : ChunkPipeline::default_threads();
    pipeline_ = std::make_unique<ChunkPipeline>(options_.compression, threads, options_.blocking);
  }
}

ByteBuffer WorkbookWriter::new_block() {
  if (pipeline_) return pipeline_->take_buffer(kRowBlockCapacity);
  ByteBuffer block;
  block.reserve(kRowBlockCapacity);
  return block;
}

Status WorkbookWriter::hand_off(OpenSheet& open, ByteBuffer block, bool last) {
  if (!pipeline_) {
    open.blocks.push_back(std::move(block));
    return {};
  }
  return pipeline_->submit(*open.body, std::move(block), last);
}

Status WorkbookWriter::start_sheet(Sheet sheet) {
  SORVO_TRY(check_sheet_name(sheet.name));
  const std::string key = sheet_name_key(sheet.name);
  if (closed_names_.count(key) != 0 || (open_ && sheet_name_key(open_->sheet.name) == key)) {
    std::string message = "duplicate sheet name ";
    append_quoted(message, sheet.name);
    return make_error(ErrorCode::DuplicateSheetName, std::move(message));
  }
  SORVO_TRY(end_sheet());
  if (!spool_directory_.empty() && !spool_.is_open()) SORVO_TRY(spool_.create(spool_directory_, options_.blocking));
  sheet.rows.clear();
  sheet.store = CellStore();
  auto open = std::make_unique<OpenSheet>();
  open->sheet = std::move(sheet);
  if (pipeline_) {
    open->body = bodies_.emplace_back(std::make_unique<EntryBody>(spool_.is_open() ? &spool_ : nullptr)).get();
  }
  open_ = std::move(open);
  return {};
}

Status WorkbookWriter::write_row(const Row& row, const CellStore& store) {
  if (!open_) return {};
  OpenSheet& open = *open_;
  if (open.block.capacity() == 0) open.block = new_block();
  ByteBuffer& block = open.block;
  // What to restore if the row fails part-way: its text, lints and styles.
  const size_t text_before = block.size();
  const size_t lints_before = lints_.size();
  const StyleRegistry::Mark styles_before = registry_.mark();
  RowContext ctx{open.sheet.columns, locale_, registry_, lints_, open.memo};
  Status status = render_row(block, row, store, open.rows_written, ctx);
  if (status.failed()) {
    block.truncate(text_before);
    lints_.resize(lints_before);
    registry_.rollback(styles_before);
    open.memo.forget_from(static_cast<uint32_t>(styles_before.xfs));
    return status;
  }
  ++open.rows_written;
  open.column_extent = std::max(open.column_extent, row.cell_count);
  if (block.size() >= kRowBlockSize) {
    // The block is full: what the row put past its end starts the next one.
    ByteBuffer next = new_block();
    next.append(block.data() + kRowBlockSize, block.size() - kRowBlockSize);
    block.truncate(kRowBlockSize);
    ByteBuffer full = std::move(block);
    open.block = std::move(next);
    SORVO_TRY(hand_off(open, std::move(full), false));
  }
  return {};
}

Status WorkbookWriter::end_sheet() {
  if (!open_) return {};
  std::unique_ptr<OpenSheet> open = std::move(open_);
  ClosedSheet closed;
  ByteBuffer head;
  render_sheet_head(head, open->sheet, open->rows_written, open->column_extent, lints_);
  ByteBuffer tail;
  SORVO_TRY(render_sheet_tail(tail, open->sheet.merges, lints_));
  // The tail ends the last block, which may have received no rows at all.
  if (open->block.capacity() == 0) {
    open->block = std::move(tail);
  } else {
    open->block.append(tail.view());
  }
  SORVO_TRY(hand_off(*open, std::move(open->block), true));
  closed.name = std::move(open->sheet.name);
  if (pipeline_) {
    closed.part.head = std::move(head);
    closed.part.body = open->body;
  } else {
    closed.part.text.reserve(open->blocks.size() + 1);
    closed.part.text.push_back(std::move(head));
    for (ByteBuffer& block : open->blocks) closed.part.text.push_back(std::move(block));
  }
  closed_names_.insert(sheet_name_key(closed.name));
  closed_.push_back(std::move(closed));
  return {};
}

Result<LintList> WorkbookWriter::finish(OutputSink& sink) {
  SORVO_TRY(end_sheet());
  if (closed_.empty()) return make_error(ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet");
  ByteBuffer styles;
  registry_.render(styles);
  if (pipeline_) SORVO_TRY(pipeline_->drain());

  std::vector<std::string_view> names;
  std::vector<SheetPart> parts;
  names.reserve(closed_.size());
  parts.reserve(closed_.size());
  for (ClosedSheet& sheet : closed_) {
    names.push_back(sheet.name);
    parts.push_back(std::move(sheet.part));
  }
  const Package package = PackageWriter::build(names, options_.meta, styles.view());
  // Each piece of a sheet goes as soon as it is stored, so the package never
  // exists twice in memory.
  SORVO_TRY(emit_package(package, parts, options_, sink));
  return std::move(lints_);
}

}  // namespace sorvo
