#include "core/pipeline/write_pipeline.h"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/model/json_text.h"
#include "core/package/chunk_pipeline.h"
#include "core/pipeline/eager_rows.h"
#include "core/pipeline/package_output.h"
#include "core/pipeline/validate.h"
#include "core/style/style_registry.h"
#include "core/worksheet/row.h"
#include "core/worksheet/sheet.h"

namespace sorvo {

namespace {

constexpr size_t kBytesPerCellEstimate = 28;

struct SheetText {
  ByteBuffer text;
  size_t head_size = 0;
};

// Renders one sheet: head, rows and tail into one buffer.
Result<SheetText> render_sheet(const Sheet& sheet, std::string_view locale, StyleRegistry& registry,
                               LintList& lints) {
  const uint64_t row_count = sheet.rows.size();
  uint32_t column_extent = 0;
  for (const Row& row : sheet.rows) column_extent = std::max(column_extent, row.cell_count);

  SheetText out;
  ByteBuffer& text = out.text;
  text.reserve(512);
  render_sheet_head(text, sheet, row_count, column_extent, lints);
  out.head_size = text.size();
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
  return out;
}

}  // namespace

std::unique_ptr<ChunkPipeline> make_pipeline(const WriteOptions& options) {
  if (options.compression == Compression::None) return nullptr;
  return std::make_unique<ChunkPipeline>(options.compression, ChunkPipeline::default_threads(), options.blocking);
}

Result<LintList> finish_workbook(Workbook workbook, EagerRows* eager, StyleRegistry& registry,
                                 ChunkPipeline* pipeline, const WriteOptions& options, OutputSink& sink) {
  SORVO_TRY(validate_workbook(workbook));
  LintList lints;
  const std::string_view locale = workbook.locale ? std::string_view(*workbook.locale) : kDefaultLocale;

  // Each worksheet is kept as pieces of text (head, rows, tail) until it is
  // stored; with compression each body goes to the pipeline as soon as it is
  // rendered, and the text is dropped once the pipeline has it compressed.
  std::vector<SheetPart> sheets(workbook.sheets.size());
  std::vector<std::unique_ptr<EntryBody>> bodies;
  // Whatever the way out, the pipeline is done with the texts it borrows and
  // the bodies it fills before they go.
  struct Settle {
    ChunkPipeline* pipeline;
    ~Settle() {
      if (pipeline != nullptr) pipeline->settle();
    }
  } settle{pipeline};
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    Sheet& sheet = workbook.sheets[i];
    SheetPart& part = sheets[i];
    std::vector<std::string_view> body;
    if (EagerRows::SheetRows* rows = eager ? eager->sheet(i) : nullptr) {
      if (rows->error) return std::move(*rows->error);
      ByteBuffer head;
      render_sheet_head(head, sheet, rows->count, rows->extent, lints);
      lints.insert(lints.end(), std::make_move_iterator(rows->lints.begin()),
                   std::make_move_iterator(rows->lints.end()));
      ByteBuffer tail;
      SORVO_TRY(render_sheet_tail(tail, sheet.merges, lints));
      // Full blocks of the rows may be with the pipeline already; what is
      // left of them and the tail end the body.
      part.body = rows->body.get();
      part.text.push_back(std::move(head));
      part.text.push_back(std::move(rows->text));
      part.text.push_back(std::move(tail));
      body = {part.text[1].view(), part.text[2].view()};
    } else {
      Result<SheetText> text = render_sheet(sheet, locale, registry, lints);
      if (text.failed()) return std::move(text).error();
      part.text.push_back(std::move(text.value().text));
      body = {part.text[0].view().substr(text.value().head_size)};
      if (pipeline) part.head.append(part.text[0].data(), text.value().head_size);
    }
    if (pipeline) {
      if (part.head.empty()) part.head = std::move(part.text[0]);
      if (part.body == nullptr) part.body = bodies.emplace_back(std::make_unique<EntryBody>()).get();
      SORVO_TRY(submit_body(*pipeline, *part.body, body));
    }
    // The rows are no longer needed: release them before the next sheet.
    sheet.rows = {};
    sheet.store = CellStore();
  }
  ByteBuffer styles;
  registry.render(styles);
  if (pipeline) {
    SORVO_TRY(pipeline->drain());
    for (SheetPart& part : sheets) part.text.clear();
  }

  std::vector<std::string_view> names;
  for (const Sheet& sheet : workbook.sheets) names.push_back(sheet.name);
  const Package package = PackageWriter::build(names, options.meta, styles.view());
  SORVO_TRY(emit_package(package, sheets, options, sink));
  return lints;
}

Result<LintList> write_workbook(Workbook workbook, const WriteOptions& options, OutputSink& sink) {
  return guard_memory([&]() -> Result<LintList> {
    StyleRegistry registry;
    std::unique_ptr<ChunkPipeline> pipeline = make_pipeline(options);
    return finish_workbook(std::move(workbook), nullptr, registry, pipeline.get(), options, sink);
  });
}

Result<LintList> write_from_json_text(std::string_view text, const WriteOptions& options, OutputSink& sink,
                                      bool nul_terminated, TextDone text_done, void* context) {
  return write_while_reading(
      [&](RowSink* rows, Workbook& workbook) -> Status {
        Result<Workbook> read = read_workbook_json(text, nul_terminated, rows);
        // The model holds copies: after the last read the text can go.
        const bool read_again = read.failed() && read.error().code == ErrorCode::ReadAgain;
        if ((!read_again || rows == nullptr) && text_done != nullptr) text_done(context);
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
