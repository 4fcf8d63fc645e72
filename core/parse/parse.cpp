#include "core/parse/parse.h"

#include <string>
#include <variant>

#include "core/parse/serialize.h"
#include "core/parse/workbook_reader.h"

namespace sorvo::reader {

Status parse_xlsx(std::string_view data, const ParseRequest& request, ByteBuffer& out) {
  auto read = read_xlsx(data);
  if (const ReaderFault* fault = std::get_if<ReaderFault>(&read)) return reader_fault_error(*fault);
  const ParsedWorkbook& workbook = std::get<ParsedWorkbook>(read);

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

}  // namespace sorvo::reader
