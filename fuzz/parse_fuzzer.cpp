// libFuzzer target over the reader: any bytes go through read_xlsx and, when
// they read, through every serializer and into Arrow columns. Checks that
// each output is valid UTF-8, that both JSON outputs are well-formed JSON and
// that the Arrow columns are valid arrays.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/parse/parse.h"
#include "core/parse/serialize.h"
#include "core/parse/utf8.h"
#include "core/parse/workbook_reader.h"
#include "fuzz/arrow_check.h"

namespace {

using namespace sorvo;
using namespace sorvo::reader;

// Every cell (blank runs counted cell by cell) that the serializers would
// write. A row may be padded with blanks up to column XFD by a single cell
// reference, so a small compressed input can legitimately ask for outputs of
// many gigabytes; those are read but not rendered here.
constexpr uint64_t kMaxRenderedCells = 20'000'000;

void check_utf8(const ByteBuffer& out) {
  std::string storage;
  const std::string_view text = utf8_lossy(out.view(), storage);
  if (text.data() != out.view().data()) std::abort();  // not valid UTF-8
}

void check_json(const ByteBuffer& out) {
  static simdjson::dom::parser parser;
  const simdjson::padded_string padded(out.data(), out.size());
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = read_xlsx(input);
  if (std::holds_alternative<ReaderFault>(read)) return 0;
  const ParsedWorkbook& workbook = std::get<ParsedWorkbook>(read);

  uint64_t cells = 0;
  for (const ParsedSheet& sheet : workbook.sheets) {
    for (const CellValue& cell : sheet.cells) cells += cell.width();
  }
  if (cells > kMaxRenderedCells) return 0;
  if (!workbook.sheets.empty() && sorvo::fuzz::dense_cells(workbook.sheets[0]) <= kMaxRenderedCells) {
    sorvo::fuzz::check_arrow(input);
  }

  ByteBuffer out;
  to_json(workbook, out);
  check_utf8(out);
  check_json(out);
  out.clear();
  to_typed_json(workbook, out);
  check_utf8(out);
  check_json(out);
  for (const ParsedSheet& sheet : workbook.sheets) {
    out.clear();
    to_csv(workbook, sheet, out);
    check_utf8(out);
    out.clear();
    to_markdown(workbook, sheet, out);
    check_utf8(out);
  }
  // The dispatch, with a sheet name taken from the input.
  ParseRequest request;
  request.format = "csv";
  request.sheet = workbook.sheets.empty() ? std::string_view("x") : std::string_view(workbook.sheets.back().name);
  out.clear();
  (void)parse_xlsx(input, request, out);
  return 0;
}
