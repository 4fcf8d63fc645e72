#include "core/stream/workbook_writer.h"

#include "core/package/package_writer.h"
#include "core/pipeline/validate.h"
#include "core/worksheet/sheet.h"

namespace sorvo {

WorkbookWriter::WorkbookWriter(std::optional<std::string> locale, WriteOptions options)
    : locale_(locale ? std::move(*locale) : std::string(kDefaultLocale)), options_(std::move(options)) {}

Status WorkbookWriter::start_sheet(Sheet sheet) {
  return guard_memory([&]() -> Status {
    SORVO_TRY(check_sheet_name(sheet.name));
    const std::string key = sheet_name_key(sheet.name);
    if (closed_names_.count(key) != 0 || (open_ && sheet_name_key(open_->sheet.name) == key)) {
      std::string message = "duplicate sheet name ";
      append_quoted(message, sheet.name);
      return make_error(ErrorCode::DuplicateSheetName, std::move(message));
    }
    auto opened = std::make_unique<OpenSheet>();
    SORVO_TRY(end_sheet());
    sheet.rows.clear();
    sheet.store = CellStore();
    opened->sheet = std::move(sheet);
    open_ = std::move(opened);
    return {};
  });
}

ByteBuffer& WorkbookWriter::row_block() {
  OpenSheet& open = *open_;
  // A new block when the last one has less than a typical row's room left, so
  // that blocks fill their (huge) pages rather than spill into fresh ones.
  if (open.blocks.empty() || open.blocks.back().size() + kBlockRoom > kBlockSize) {
    open.blocks.emplace_back().reserve(kBlockSize);
  }
  return open.blocks.back();
}

void WorkbookWriter::drop_row_text(size_t blocks_before, size_t text_before) {
  OpenSheet& open = *open_;
  open.blocks.resize(blocks_before);
  if (!open.blocks.empty()) open.blocks.back().truncate(text_before);
}

Status WorkbookWriter::check_sheet_open() const {
  if (open_) return {};
  return make_error(ErrorCode::SchemaViolation, "no sheet is open; call start_sheet first");
}

Status WorkbookWriter::write_row(const Row& row, const CellStore& store) {
  SORVO_TRY(check_sheet_open());
  OpenSheet& open = *open_;
  // What to restore if the row fails part-way: its text, lints and styles.
  const size_t blocks_before = open.blocks.size();
  const size_t text_before = open.blocks.empty() ? 0 : open.blocks.back().size();
  const size_t lints_before = lints_.size();
  const StyleRegistry::Mark styles_before = registry_.mark();
  auto restore = [&] {
    drop_row_text(blocks_before, text_before);
    lints_.resize(lints_before);
    registry_.rollback(styles_before);
    open.memo.forget_from(static_cast<uint32_t>(styles_before.xfs));
  };
  try {
    RowContext ctx{open.sheet.columns, locale_, registry_, lints_, open.memo};
    Status status = render_row(row_block(), row, store, open.rows_written, ctx);
    if (status.failed()) {
      restore();
      return status;
    }
  } catch (const std::bad_alloc&) {
    // Restoring only shrinks, so it cannot fail in turn.
    restore();
    return out_of_memory();
  }
  ++open.rows_written;
  open.column_extent = std::max(open.column_extent, row.cell_count);
  return {};
}

Status WorkbookWriter::write_rows(RowSource& rows, uint64_t count, uint32_t cells) {
  SORVO_TRY(check_sheet_open());
  OpenSheet& open = *open_;
  Status status;
  uint64_t i = 0;
  for (; i < count; ++i) {
    const RowNumber number(uint64_t{open.rows_written} + 1);
    status = check_row_limits(number.value, cells);
    if (status.failed()) break;
    const size_t blocks_before = open.blocks.size();
    const size_t text_before = open.blocks.empty() ? 0 : open.blocks.back().size();
    try {
      ByteBuffer& block = row_block();
      open_row(block, number);
      block.push('>');
      status = rows.render_cells(block, i, number);
      if (!status.failed()) block.lit("</row>");
    } catch (const std::bad_alloc&) {
      status = out_of_memory();
    }
    if (status.failed()) {
      drop_row_text(blocks_before, text_before);
      break;
    }
    ++open.rows_written;
  }
  if (i != 0) open.column_extent = std::max(open.column_extent, cells);
  return status;
}

Result<uint32_t> WorkbookWriter::cell_style_index(uint32_t column, const NumFmtRef& format, const CellStyle* style) {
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
  // Rendered before the sheet leaves open_: memory running out keeps it
  // open (and this call can be repeated); a bad merge range loses it.
  const size_t lints_before = lints_.size();
  try {
    ClosedSheet closed;
    render_sheet_head(closed.head, open_->sheet, open_->rows_written, open_->column_extent, lints_);
    Status tail = render_sheet_tail(closed.tail, open_->sheet.merges, lints_);
    if (tail.failed()) {
      open_.reset();
      return tail;
    }
    std::string key = sheet_name_key(open_->sheet.name);
    closed_.reserve(closed_.size() + 1);
    closed_names_.insert(std::move(key));
    // Nothing below allocates.
    closed.name = std::move(open_->sheet.name);
    closed.blocks = std::move(open_->blocks);
    closed_.push_back(std::move(closed));
    open_.reset();
  } catch (const std::bad_alloc&) {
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
  if (closed_.empty()) return make_error(ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet");
  ByteBuffer styles;
  registry_.render(styles);

  std::vector<std::string_view> names;
  std::vector<std::vector<std::string_view>> texts;
  for (const ClosedSheet& sheet : closed_) {
    names.push_back(sheet.name);
    std::vector<std::string_view>& pieces = texts.emplace_back();
    pieces.push_back(sheet.head.view());
    for (const ByteBuffer& block : sheet.blocks) pieces.push_back(block.view());
    pieces.push_back(sheet.tail.view());
  }
  const Package package = PackageWriter::build(names, options_.meta, styles.view(), std::move(texts));
  // Pieces of a sheet part: head, the row blocks, tail. Each goes as soon as
  // it is stored, so the package never exists twice in memory.
  auto release = [](void* context, size_t part, size_t piece) {
    auto& closed = *static_cast<std::vector<ClosedSheet>*>(context);
    if (part < Package::kFirstSheetPart) return;
    ClosedSheet& sheet = closed[part - Package::kFirstSheetPart];
    if (piece == 0) sheet.head = ByteBuffer();
    else if (piece <= sheet.blocks.size()) sheet.blocks[piece - 1] = ByteBuffer();
    else sheet.tail = ByteBuffer();
  };
  SORVO_TRY(emit_package(package, options_, sink, release, &closed_));
  return std::move(lints_);
}

}  // namespace sorvo
