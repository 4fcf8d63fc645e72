/*
 * Writes the worksheet text around its rows. render_sheet_head appends everything up to the
 * opening <sheetData>: outline properties, dimension, an optional frozen pane and the column list.
 * render_sheet_tail closes sheetData, writes the checked merge ranges and closes the worksheet, so
 * the rows go between the two calls. Freeze splits, column widths and outline levels outside their
 * ranges are clamped with a lint, and only the merge check can fail.
 */
#include "core/worksheet/sheet.h"

#include "core/worksheet/merge_ranges.h"
#include "core/xml/namespaces.h"
#include "core/xml/text.h"

namespace sorvo {

namespace {

// The most rows and columns a pane may freeze. The top-left cell of the
// unfrozen part must lie on the sheet, so a split leaves at least the last
// column (XFD) unfrozen.
constexpr uint32_t kMaxFrozenRows = 16384;
constexpr uint32_t kMaxFrozenColumns = 16383;

// An absent split counts as 0, that is, nothing frozen.
uint32_t clamp_freeze(const std::optional<uint32_t>& split, uint32_t limit, LintList& lints) {
  uint32_t value = split.value_or(0);
  if (value > limit) {
    lints.push_back({LintCode::ClampedFreeze,
                     "freeze split " + std::to_string(value) + " clamped to " + std::to_string(limit)});
    value = limit;
  }
  return value;
}

void render_pane(ByteBuffer& out, const Freeze& freeze, LintList& lints) {
  const uint32_t rows = clamp_freeze(freeze.rows, kMaxFrozenRows, lints);
  const uint32_t cols = clamp_freeze(freeze.cols, kMaxFrozenColumns, lints);
  // With nothing frozen, no pane element is written.
  if (rows == 0 && cols == 0) return;
  // The first unfrozen cell: cols is its 0-based column and rows + 1 its row, so 2 rows and 1
  // column give B3.
  std::string top_left = column_letters(cols) + std::to_string(static_cast<uint64_t>(rows) + 1);
  out.lit("<pane");
  if (cols != 0) {
    out.lit(" xSplit=\"");
    append_uint(out, cols);
    out.push('"');
  }
  if (rows != 0) {
    out.lit(" ySplit=\"");
    append_uint(out, rows);
    out.push('"');
  }
  out.lit(" topLeftCell=\"");
  out.append(top_left);
  out.lit("\" activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"bottomRight\" activeCell=\"");
  out.append(top_left);
  out.lit("\" sqref=\"");
  out.append(top_left);
  out.lit("\"/>");
}

// Writes one <col> per column, with min equal to max at the 1-based position.
void render_column(ByteBuffer& out, const Column& column, uint64_t position, bool collapsed, LintList& lints) {
  out.lit("<col min=\"");
  append_uint(out, position);
  out.lit("\" max=\"");
  append_uint(out, position);
  out.push('"');
  // A column without a width still gets the default width, but not customWidth.
  if (!column.width) {
    out.lit(" width=\"8.43\"");
  } else {
    double width = *column.width;
    // The negated test catches NaN. For example, 300 becomes 255, while -1 or NaN becomes 0.
    if (!(width >= 0 && width <= 255)) {
      const double clamped = width > 255 ? 255 : 0;  // NaN counts as below range
      lints.push_back({LintCode::ClampedColumnWidth,
                       "column width " + number_text(width) + " clamped to " + number_text(clamped)});
      width = clamped;
    }
    out.lit(" width=\"");
    write_number(out, width);
    out.lit("\" customWidth=\"1\"");
  }
  uint32_t level = column.outline_level.value_or(0);
  if (level > 7) {
    lints.push_back({LintCode::ClampedOutlineLevel, "outline level " + std::to_string(level) + " clamped to 7"});
    level = 7;
  }
  if (level != 0) {
    out.lit(" outlineLevel=\"");
    append_uint(out, level);
    out.push('"');
  }
  // Hidden when asked, or when outline columns are collapsed and this column has a level after
  // clamping.
  if (column.hidden.value_or(false) || (collapsed && level != 0)) out.lit(" hidden=\"1\"");
  out.lit("/>");
}

}  // namespace

void render_sheet_head(ByteBuffer& out, const Sheet& sheet, uint64_t row_count, uint32_t column_extent,
                       LintList& lints) {
  out.lit(SORVO_XML_DECLARATION "\n<worksheet xmlns=\"" SORVO_NS_MAIN "\">");
  if (sheet.outline) out.lit("<sheetPr><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/></sheetPr>");
  // An empty sheet gives "A1"; 10 rows with a column extent of 3 give "A1:C10", and an extent of 0
  // is written as column A.
  out.lit("<dimension ref=\"A1");
  if (row_count != 0) {
    out.push(':');
    append_column_letters(out, column_extent == 0 ? 0 : column_extent - 1);
    append_uint(out, row_count);
  }
  out.lit("\"/><sheetViews><sheetView workbookViewId=\"0\">");
  if (sheet.freeze) render_pane(out, *sheet.freeze, lints);
  out.lit("</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>");
  if (!sheet.columns.empty()) {
    const bool collapsed = sheet.outline && sheet.outline->columns_collapsed.value_or(false);
    out.lit("<cols>");
    // Column positions are 1-based.
    uint64_t position = 1;
    for (const Column& column : sheet.columns) render_column(out, column, position++, collapsed, lints);
    out.lit("</cols>");
  }
  out.lit("<sheetData>");
}

Status render_sheet_tail(ByteBuffer& out, const std::vector<std::string>& merges, LintList& lints) {
  out.lit("</sheetData>");
  if (!merges.empty()) {
    // On failure the error is returned with the buffer ending at </sheetData>.
    Result<std::vector<MergeRange>> kept = check_merges(merges, lints);
    if (kept.failed()) return std::move(kept).error();
    out.lit("<mergeCells count=\"");
    // The count is of the ranges that were kept, after duplicates were dropped.
    append_uint(out, kept.value().size());
    out.lit("\">");
    for (const MergeRange& range : kept.value()) {
      out.lit("<mergeCell ref=\"");
      append_merge_range(out, range);
      out.lit("\"/>");
    }
    out.lit("</mergeCells>");
  }
  out.lit("</worksheet>");
  return {};
}

}  // namespace sorvo
