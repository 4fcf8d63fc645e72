/*
 * Opens a workbook package, picks one of its sheets and streams that sheet's cells into a
 * TableBuilder, whose finish() yields the table. The sheet is chosen only after the package opens,
 * and a sheet name takes precedence over an index when both are given.
 */
#include "core/arrow/parse_arrow.h"

#include <string>

#include "core/arrow/table_builder.h"
#include "core/parse/workbook_reader.h"
#include "core/unicode/quoted_text.h"

namespace sorvo::arrow {

namespace {

// A name picks the first sheet so named; an index must fall within the sheet count; with neither,
// sheet 0 is picked when the workbook has any.
Result<size_t> choose_sheet(const reader::WorkbookReader& workbook, const ArrowReadRequest& request) {
  const size_t count = workbook.sheet_count();
  if (request.sheet_name) {
    for (size_t i = 0; i < count; ++i) {
      if (workbook.sheet_name(i) == *request.sheet_name) return i;
    }
    std::string message = "no sheet named ";
    append_quoted(message, *request.sheet_name);
    return make_error(ErrorCode::SchemaViolation, std::move(message));
  }
  if (request.sheet_index) {
    const int64_t index = *request.sheet_index;
    // The signed check comes first, so a negative index never converts to a huge unsigned one.
    if (index >= 0 && static_cast<uint64_t>(index) < count) return static_cast<size_t>(index);
    return make_error(ErrorCode::SchemaViolation, "no sheet at index " + std::to_string(index) + " (" +
                                                      std::to_string(count) + (count == 1 ? " sheet)" : " sheets)"));
  }
  if (count == 0) return make_error(ErrorCode::SchemaViolation, "workbook has no sheets");
  return size_t{0};
}

}  // namespace

Result<SheetTable> read_sheet_table(std::string_view data, const ArrowReadRequest& request) {
  return guard_memory([&]() -> Result<SheetTable> {
    Result<reader::WorkbookReader> opened = reader::WorkbookReader::open(data, request.limits);
    if (opened.failed()) return std::move(opened).error();
    reader::WorkbookReader& workbook = opened.value();
    Result<size_t> chosen = choose_sheet(workbook, request);
    if (chosen.failed()) return std::move(chosen).error();

    // The output limit comes from the request's limits and the input size; a SizeLimitExceeded
    // thrown while reading the sheet or finishing the table becomes the output-size error for that
    // limit.
    const uint64_t limit = reader::output_limit(request.limits, data.size());
    TableBuilder builder(workbook.text_pool(), request.header, workbook.date_system(), limit);
    try {
      workbook.read_sheet(chosen.value(), builder);
      return builder.finish();
    } catch (const SizeLimitExceeded&) {
      return reader::output_size_exceeded(limit);
    }
  });
}

}  // namespace sorvo::arrow
