#include "core/pipeline/write_pipeline.h"

#include <cstring>
#include <limits>

#include "core/encrypt/encrypt.h"
#include "core/model/json_text.h"
#include "core/pipeline/eager_rows.h"
#include "core/pipeline/validate.h"
#include "core/style/style_registry.h"
#include "core/worksheet/row.h"
#include "core/worksheet/sheet.h"

namespace sorvo {

namespace {

constexpr size_t kBytesPerCellEstimate = 28;

SorvoXlsxError allocation_failed() {
  return make_error(ErrorCode::SchemaViolation, "could not allocate the output");
}

// Renders one sheet: head, rows and tail into one buffer.
Result<ByteBuffer> render_sheet(const Sheet& sheet, std::string_view locale, StyleRegistry& registry,
                                LintList& lints) {
  const uint64_t row_count = sheet.rows.size();
  uint32_t column_extent = 0;
  for (const Row& row : sheet.rows) column_extent = std::max(column_extent, row.cell_count);

  ByteBuffer text;
  text.reserve(512);
  render_sheet_head(text, sheet, row_count, column_extent, lints);
  // A sizing hint only; when the product overflows, reserve a token amount.
  const uint64_t rows32 = row_count & 0xFFFFFFFFu;
  const uint64_t cells = rows32 * std::max<uint64_t>(column_extent, 1);
  uint64_t estimate = 0;
  if (__builtin_mul_overflow(cells, kBytesPerCellEstimate, &estimate) || estimate > (uint64_t{1} << 40)) {
    estimate = 4096;
  }
  text.reserve(text.size() + estimate + 256);

  ColumnFormatMemo memo;
  RowContext ctx{sheet.columns, locale, registry, lints, memo};
  uint64_t j = 0;
  for (const Row& row : sheet.rows) SORVO_TRY(render_row(text, row, sheet.store, j++, ctx));
  SORVO_TRY(render_sheet_tail(text, sheet.merges, lints));
  return text;
}

}  // namespace

Status emit_package(const Package& package, const WriteOptions& options, OutputSink& sink, PartWritten written,
                    void* context) {
  SORVO_TRY(ZipStoreWriter::check_limits(package.parts()));
  const size_t size = package.archive_size();
  if (!options.password || options.password->empty()) {
    char* out = sink.allocate(size);
    if (out == nullptr) return allocation_failed();
    package.write_archive(out, written, context);
    return {};
  }
  // The package is written straight into the output, inside the compound
  // file, and encrypted where it lies.
  return encrypt_package(
      size, [&](char* out) { package.write_archive(out, written, context); }, *options.password, sink);
}

Result<LintList> finish_workbook(Workbook workbook, EagerRows* eager, StyleRegistry& registry,
                                 const WriteOptions& options, OutputSink& sink) {
  SORVO_TRY(validate_workbook(workbook));
  LintList lints;
  const std::string_view locale = workbook.locale ? std::string_view(*workbook.locale) : kDefaultLocale;

  // Each worksheet is kept as pieces (head, rows, tail) until it is stored.
  std::vector<std::vector<ByteBuffer>> sheet_pieces;
  sheet_pieces.reserve(workbook.sheets.size());
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    Sheet& sheet = workbook.sheets[i];
    std::vector<ByteBuffer>& pieces = sheet_pieces.emplace_back();
    if (EagerRows::SheetRows* rows = eager ? eager->sheet(i) : nullptr) {
      if (rows->error) return std::move(*rows->error);
      ByteBuffer head;
      render_sheet_head(head, sheet, rows->count, rows->extent, lints);
      lints.insert(lints.end(), std::make_move_iterator(rows->lints.begin()),
                   std::make_move_iterator(rows->lints.end()));
      ByteBuffer tail;
      SORVO_TRY(render_sheet_tail(tail, sheet.merges, lints));
      pieces.push_back(std::move(head));
      pieces.push_back(std::move(rows->text));
      pieces.push_back(std::move(tail));
    } else {
      Result<ByteBuffer> text = render_sheet(sheet, locale, registry, lints);
      if (text.failed()) return std::move(text).error();
      pieces.push_back(std::move(text.value()));
    }
    // The rows are no longer needed: release them before the next sheet.
    sheet.rows = {};
    sheet.store = CellStore();
  }
  ByteBuffer styles;
  registry.render(styles);

  std::vector<std::string_view> names;
  std::vector<std::vector<std::string_view>> texts;
  for (const Sheet& sheet : workbook.sheets) names.push_back(sheet.name);
  for (const std::vector<ByteBuffer>& pieces : sheet_pieces) {
    std::vector<std::string_view>& views = texts.emplace_back();
    for (const ByteBuffer& piece : pieces) views.push_back(piece.view());
  }
  const Package package = PackageWriter::build(names, options.meta, styles.view(), std::move(texts));
  // Each worksheet text is released as soon as it is stored.
  auto release = [](void* context, size_t part, size_t piece) {
    auto& buffers = *static_cast<std::vector<std::vector<ByteBuffer>>*>(context);
    if (part >= Package::kFirstSheetPart) buffers[part - Package::kFirstSheetPart][piece] = ByteBuffer();
  };
  SORVO_TRY(emit_package(package, options, sink, release, &sheet_pieces));
  return lints;
}

Result<LintList> write_workbook(Workbook workbook, const WriteOptions& options, OutputSink& sink) {
  return guard_memory([&]() -> Result<LintList> {
    StyleRegistry registry;
    return finish_workbook(std::move(workbook), nullptr, registry, options, sink);
  });
}

Result<LintList> write_from_json_text(std::string_view text, const WriteOptions& options, OutputSink& sink,
                                      bool nul_terminated, TextDone text_done, void* context) {
  return write_while_reading(
      [&](RowSink* rows, Workbook& workbook, bool& restart) -> Status {
        Result<Workbook> read = read_workbook_json(text, nul_terminated, rows, &restart);
        // The model holds copies: after the last read the text can go.
        if ((!restart || rows == nullptr) && text_done != nullptr) text_done(context);
        if (read.failed()) return std::move(read).error();
        workbook = std::move(read.value());
        return {};
      },
      options, sink);
}

Result<LintList> write_single_sheet(std::optional<std::string> name, std::vector<Column> columns,
                                    std::vector<Row> rows, CellStore store, std::optional<std::string> locale,
                                    const WriteOptions& options, OutputSink& sink) {
  return guard_memory([&]() -> Result<LintList> {
    Workbook workbook;
    workbook.locale = std::move(locale);
    Sheet& sheet = workbook.sheets.emplace_back();
    sheet.name = name ? std::move(*name) : std::string("Sheet1");
    sheet.columns = std::move(columns);
    sheet.rows = std::move(rows);
    sheet.store = std::move(store);
    return write_workbook(std::move(workbook), options, sink);
  });
}

}  // namespace sorvo
