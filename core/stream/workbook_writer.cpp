/*
 * Streams a workbook sheet by sheet. start_sheet opens a sheet, write_row and write_rows render
 * rows straight into fixed-size text blocks, end_sheet turns the open sheet into a ClosedSheet,
 * and finish packages every closed sheet. Full blocks either go to the chunk pipeline (for
 * compression or spooling) or are kept in the open sheet's block list. The style registry, the
 * lint list and the set of closed names are shared by all sheets. Row and sheet calls fail until
 * start_sheet has run, and finish must be the last call.
 */
#include "core/stream/workbook_writer.h"

#include <algorithm>
#include <new>

#include "core/package/package_writer.h"
#include "core/pipeline/validate.h"
#include "core/unicode/quoted_text.h"
#include "core/worksheet/sheet.h"

namespace sorvo {

WorkbookWriter::WorkbookWriter(std::optional<std::string> locale, WriteOptions options, std::string spool_directory)
    : locale_(locale ? std::move(*locale) : std::string(kDefaultLocale)), options_(std::move(options)) {
  // An encrypted package is assembled in memory: there is nothing to spool.
  if (!options_.password || options_.password->empty()) spool_directory_ = std::move(spool_directory);
  // A pipeline exists whenever compression or spooling is in effect. Without one, hand_off keeps
  // every full block in memory until finish.
  if (options_.compression != Compression::None || !spool_directory_.empty()) {
    // Without compression a worker only checksums and spools: one is plenty.
    const unsigned threads =
        options_.compression == Compression::None ? 1u : ChunkPipeline::default_threads();
    pipeline_ = std::make_unique<ChunkPipeline>(options_.compression, threads, options_.blocking);
  }
}

ByteBuffer WorkbookWriter::new_block() {
  // The pipeline supplies the buffer for a block it will later be handed.
  if (pipeline_) return pipeline_->take_buffer(kRowBlockCapacity);
  ByteBuffer block;
  block.reserve(kRowBlockCapacity);
  return block;
}

namespace {

// Room for one more element, grown geometrically, so that the push_back
// that follows cannot fail.
template <class T>
void reserve_one_more(std::vector<T>& items) {
  // Capacity grows 0 → 8 → 16 → 32. Because the reserve happens first, only it can throw, and that
  // happens before anything has been moved.
  if (items.size() == items.capacity()) items.reserve(std::max<size_t>(8, items.capacity() * 2));
}

}  // namespace

// Without a pipeline the block is moved into the sheet's list after the reserve, so a throw leaves
// `block` untouched. With a pipeline, `last` marks the sheet's final block.
Status WorkbookWriter::hand_off(OpenSheet& open, ByteBuffer& block, bool last) {
  if (!pipeline_) {
    reserve_one_more(open.blocks);
    open.blocks.push_back(std::move(block));
    return {};
  }
  return pipeline_->submit(*open.body, std::move(block), last);
}

Status WorkbookWriter::start_sheet(Sheet sheet) {
  return guard_memory([&]() -> Status {
    // Name faults come first, before the open sheet is closed or anything is allocated. The open
    // sheet's name is not yet in closed_names_, so it is compared separately.
    SORVO_TRY(check_sheet_name(sheet.name));
    const std::string key = sheet_name_key(sheet.name);
    if (closed_names_.count(key) != 0 || (open_ && sheet_name_key(open_->sheet.name) == key)) {
      std::string message = "duplicate sheet name ";
      append_quoted(message, sheet.name);
      return make_error(ErrorCode::DuplicateSheetName, std::move(message));
    }
    // The spool file is created once, when the first sheet is started, and is then shared by every
    // sheet's body.
    if (!spool_directory_.empty() && !spool_.is_open()) {
      SORVO_TRY(spool_.create(spool_directory_, options_.blocking));
    }
    // What the new sheet needs is had before the open one is closed: memory
    // running out changes nothing.
    auto opened = std::make_unique<OpenSheet>();
    std::unique_ptr<EntryBody> body;
    if (pipeline_) {
      body = std::make_unique<EntryBody>(spool_.is_open() ? &spool_ : nullptr);
      reserve_one_more(bodies_);
    }
    // Closing the previous sheet comes after the allocations and before anything is committed. If
    // it fails, the new sheet is not opened, and the objects made above are simply freed.
    SORVO_TRY(end_sheet());
    // Rows given with the sheet are dropped; rows only arrive through write_row or write_rows.
    sheet.rows.clear();
    sheet.store = CellStore();
    opened->sheet = std::move(sheet);
    if (body) {
      opened->body = body.get();
      bodies_.push_back(std::move(body));
    }
    open_ = std::move(opened);
    return {};
  });
}

ByteBuffer& WorkbookWriter::row_block() {
  OpenSheet& open = *open_;
  // A capacity of zero means the sheet has no block yet, for example just after a start or after
  // end_sheet moved the tail in.
  if (open.block.capacity() == 0) open.block = new_block();
  return open.block;
}

Status WorkbookWriter::pass_full_block(OpenSheet& open) {
  // Example: with the block at kRowBlockSize + 100 bytes, those last 100 bytes are copied into a
  // fresh block. The first kRowBlockSize bytes are handed on, and the fresh block becomes the open
  // one.
  if (open.block.size() < kRowBlockSize) return {};
  ByteBuffer next = new_block();
  next.append(open.block.data() + kRowBlockSize, open.block.size() - kRowBlockSize);
  open.block.truncate(kRowBlockSize);
  Status handed = hand_off(open, open.block, false);
  // The open block is replaced even when the hand-off failed; the failure is only returned.
  open.block = std::move(next);
  return handed;
}

Status WorkbookWriter::check_sheet_open() const {
  if (open_) return {};
  return make_error(ErrorCode::SchemaViolation, "no sheet is open; call start_sheet first");
}

Status WorkbookWriter::write_row(const Row& row, const CellStore& store) {
  SORVO_TRY(check_sheet_open());
  OpenSheet& open = *open_;
  // What to restore if the row fails part-way: its text, lints and styles.
  const size_t text_before = open.block.size();
  const size_t lints_before = lints_.size();
  const StyleRegistry::Mark styles_before = registry_.mark();
  auto restore = [&] {
    open.block.truncate(text_before);
    lints_.resize(lints_before);
    registry_.rollback(styles_before);
    // Memo entries for cell formats registered after the mark are forgotten, because those formats
    // are rolled back with the registry.
    open.memo.forget_from(static_cast<uint32_t>(styles_before.xfs));
  };
  Status handed;
  try {
    RowContext ctx{open.sheet.columns, locale_, registry_, lints_, open.memo};
    Status status = render_row(row_block(), row, store, open.rows_written, ctx);
    if (status.failed()) {
      restore();
      return status;
    }
    // A failed hand-off does not undo the row: the row still counts as written, and the failure is
    // returned after the counters are updated.
    handed = pass_full_block(open);
  } catch (const std::bad_alloc&) {
    // Restoring only shrinks, so it cannot fail in turn.
    restore();
    return out_of_memory();
  }
  ++open.rows_written;
  open.column_extent = std::max(open.column_extent, row.cell_count);
  return handed;
}

Status WorkbookWriter::write_rows(RowSource& rows, uint64_t count, uint32_t cells) {
  SORVO_TRY(check_sheet_open());
  OpenSheet& open = *open_;
  Status status;
  uint64_t i = 0;
  for (; i < count; ++i) {
    // Sheet row numbers are 1-based and continue from the rows already written, so a sheet holding
    // 10 rows numbers the source's row 0 as 11.
    const RowNumber number(uint64_t{open.rows_written} + 1);
    status = check_row_limits(number.value, cells);
    if (status.failed()) break;
    const size_t text_before = open.block.size();
    Status handed;
    try {
      ByteBuffer& block = row_block();
      // The writer writes each row's opening tag and `</row>`; the source supplies only the cells
      // in between.
      open_row(block, number);
      block.push('>');
      status = rows.render_cells(block, i, number);
      if (!status.failed()) {
        block.lit("</row>");
        handed = pass_full_block(open);
      }
    } catch (const std::bad_alloc&) {
      status = out_of_memory();
    }
    if (status.failed()) {
      open.block.truncate(text_before);
      break;
    }
    ++open.rows_written;
    // The row whose block hand-off failed is itself written, so `i` counts it before leaving the
    // loop. That keeps the column extent update below.
    if (handed.failed()) {
      status = std::move(handed);
      ++i;
      break;
    }
  }
  // Every row of the call has `cells` cells, so the extent grows only if at least one row got
  // written.
  if (i != 0) open.column_extent = std::max(open.column_extent, cells);
  return status;
}

Result<uint32_t> WorkbookWriter::cell_style_index(uint32_t column, const NumFmtRef& format, const CellStyle* style) {
  // Without an open sheet no registry state is touched and 0 is returned.
  if (!open_) return 0u;
  const StyleRegistry::Mark styles_before = registry_.mark();
  try {
    RowContext ctx{open_->sheet.columns, locale_, registry_, lints_, open_->memo};
    return style_index_for(format, column, false, style, ctx);
  } catch (const std::bad_alloc&) {
    registry_.rollback(styles_before);
    open_->memo.forget_from(static_cast<uint32_t>(styles_before.xfs));
    return out_of_memory();
  }
}

Status WorkbookWriter::end_sheet() {
  if (!open_) return {};
  OpenSheet& open = *open_;
  // Everything is rendered and reserved before the sheet leaves open_:
  // memory running out keeps it open (and this call can be repeated); a bad
  // merge range loses it.
  const size_t lints_before = lints_.size();
  const size_t text_before = open.block.size();
  bool named = false;
  std::string key;
  try {
    ClosedSheet closed;
    ByteBuffer head;
    // The head is rendered only now, because the row count and column extent it needs are final
    // only at close.
    render_sheet_head(head, open.sheet, open.rows_written, open.column_extent, lints_);
    ByteBuffer tail;
    Status tail_status = render_sheet_tail(tail, open.sheet.merges, lints_);
    if (tail_status.failed()) {
      open_.reset();
      return tail_status;
    }
    key = sheet_name_key(open.sheet.name);
    reserve_one_more(closed_);
    // The stored sheet needs one text piece per kept block plus the head and the open block.
    if (!pipeline_) closed.part.text.reserve(open.blocks.size() + 2);
    // The tail ends the last block, which may have received no rows at all.
    if (open.block.capacity() == 0) {
      open.block = std::move(tail);
    } else {
      open.block.append(tail.view());
    }
    // The name is registered before the hand-off. `named` lets the bad_alloc path take it back
    // out, so a retry does not see a duplicate.
    named = closed_names_.insert(key).second;
    Status handed = hand_off(open, open.block, true);
    if (handed.failed()) {
      open_.reset();
      return handed;
    }
    // Nothing below allocates.
    closed.name = std::move(open.sheet.name);
    if (pipeline_) {
      closed.part.head = std::move(head);
      closed.part.body = open.body;
    } else {
      closed.part.text.push_back(std::move(head));
      for (ByteBuffer& block : open.blocks) closed.part.text.push_back(std::move(block));
    }
    closed_.push_back(std::move(closed));
    open_.reset();
  } catch (const std::bad_alloc&) {
    // Rolls back the name, drops the tail appended to the open block and removes the lints from
    // the head and tail. The sheet stays open, so end_sheet can be called again.
    if (named) closed_names_.erase(key);
    open.block.truncate(text_before);
    lints_.resize(lints_before);
    return out_of_memory();
  }
  return {};
}

Result<LintList> WorkbookWriter::finish(OutputSink& sink) {
  return guard_memory([&]() -> Result<LintList> { return finish_package(sink); });
}

Result<LintList> WorkbookWriter::finish_package(OutputSink& sink) {
  SORVO_TRY(end_sheet());
  // This runs after end_sheet, so a sheet that was still open counts as closed here.
  if (closed_.empty()) return make_error(ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet");
  ByteBuffer styles;
  registry_.render(styles);
  // Waits for the pipeline to finish with every block before the sheet parts are read.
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
