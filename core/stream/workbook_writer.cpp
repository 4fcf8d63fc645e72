#include "core/stream/workbook_writer.h"

#include "core/package/package_writer.h"
#include "core/pipeline/validate.h"
#include "core/worksheet/sheet.h"

namespace sorvo {

WorkbookWriter::WorkbookWriter(std::optional<std::string> locale, WriteOptions options)
    : locale_(locale ? std::move(*locale) : std::string(kDefaultLocale)), options_(std::move(options)) {}

Status WorkbookWriter::start_sheet(Sheet sheet) {
  SORVO_TRY(check_sheet_name(sheet.name));
  const std::string key = sheet_name_key(sheet.name);
  if (closed_names_.count(key) != 0 || (open_ && sheet_name_key(open_->sheet.name) == key)) {
    std::string message = "duplicate sheet name ";
    append_quoted(message, sheet.name);
    return make_error(ErrorCode::DuplicateSheetName, std::move(message));
  }
  SORVO_TRY(end_sheet());
  sheet.rows.clear();
  sheet.store = CellStore();
  open_ = std::make_unique<OpenSheet>();
  open_->sheet = std::move(sheet);
  return {};
}

Status WorkbookWriter::check_sheet_open() const {
  if (open_) return {};
  return make_error(ErrorCode::SchemaViolation, "no sheet is open; call start_sheet first");
}

Status WorkbookWriter::write_row(const Row& row, const CellStore& store) {
  SORVO_TRY(check_sheet_open());
  OpenSheet& open = *open_;
  // A new block when the last one has less than a typical row's room left, so
  // that blocks fill their (huge) pages rather than spill into fresh ones.
  if (open.blocks.empty() || open.blocks.back().size() + kBlockRoom > kBlockSize) {
    open.blocks.emplace_back().reserve(kBlockSize);
  }
  ByteBuffer& block = open.blocks.back();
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
  return {};
}

Status WorkbookWriter::end_sheet() {
  if (!open_) return {};
  std::unique_ptr<OpenSheet> open = std::move(open_);
  ClosedSheet closed;
  render_sheet_head(closed.head, open->sheet, open->rows_written, open->column_extent, lints_);
  SORVO_TRY(render_sheet_tail(closed.tail, open->sheet.merges, lints_));
  closed.name = std::move(open->sheet.name);
  closed.blocks = std::move(open->blocks);
  closed_names_.insert(sheet_name_key(closed.name));
  closed_.push_back(std::move(closed));
  return {};
}

Result<LintList> WorkbookWriter::finish(OutputSink& sink) {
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
