/*
 * Turns .xlsx bytes into one output text. The whole package is read first, and then render picks a
 * serializer by format. The output buffer is capped, so a write past the limit by any serializer
 * throws SizeLimitExceeded, which becomes the output-size error. Reading and rendering both run
 * inside guard_memory, and a failed status clears `out`.
 */
#include "core/parse/parse.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/parse/serialize.h"
#include "core/parse/workbook_reader.h"
#include "core/unicode/quoted_text.h"

namespace sorvo::reader {

namespace {

// A missing format means JSON, which writes every sheet and ignores request.sheet. Only csv and
// md/markdown pick one sheet, so a bad sheet name fails only for them. Format names compare
// exactly, so "JSON" is an unknown format.
Status render(const ParsedWorkbook& workbook, const ParseRequest& request, ByteBuffer& out) {
  const std::string_view format = request.format.value_or("json");
  if (format == "json") {
    if (request.typed) {
      to_typed_json(workbook, out);
    } else {
      to_json(workbook, out);
    }
    return Status::ok();
  }
  const bool csv = format == "csv";
  if (!csv && format != "md" && format != "markdown") {
    std::string message = "unknown parse format ";
    append_quoted(message, format);
    return make_error(ErrorCode::SchemaViolation, std::move(message));
  }
  auto sheet = select_sheet(workbook, request.sheet);
  if (sheet.failed()) return std::move(sheet).error();
  if (csv) {
    to_csv(workbook, *sheet.value(), out);
  } else {
    to_markdown(workbook, *sheet.value(), out);
  }
  return Status::ok();
}

}  // namespace

Status parse_xlsx(std::string_view data, const ParseRequest& request, ByteBuffer& out) {
  Status status = guard_memory([&]() -> Status {
    Result<ParsedWorkbook> read = read_xlsx(data, request.limits);
    if (read.failed()) return std::move(read).error();
    // The limit stops the output where it passes the allowed size, whatever
    // part of the serializers writes it.
    const uint64_t limit = output_limit(request.limits, data.size());
    // size_t can be narrower than uint64_t, so the limit is clamped to SIZE_MAX before the cast; a
    // kUnlimited output_size then becomes SIZE_MAX.
    out.set_size_limit(static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX)));
    try {
      return render(read.value(), request, out);
    } catch (const SizeLimitExceeded&) {
      return output_size_exceeded(limit);
    }
  });
  // Any partial output written before a failure is dropped here, so the caller never sees it.
  if (status.failed()) out = ByteBuffer();
  return status;
}

}  // namespace sorvo::reader
