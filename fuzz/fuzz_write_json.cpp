// Fuzz target: any bytes as a workbook JSON text, through the whole
// one-shot write. The result must be package bytes or one error value, and
// the same as reading the whole workbook first (positioned reader, no rows
// rendered while reading) and writing it then: same bytes, or the same error.
//
// The same bytes are also read as a chunk of rows (the streaming writer's
// JSON input). That read goes through a whole-chunk parse first and falls
// back to the positioned reader; whenever it succeeds, the positioned reader
// must accept the same rows inside a workbook and read the same cells.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_text.h"
#include "core/pipeline/write_pipeline.h"

namespace {

bool same_cell(const sorvo::CellStore& a, const sorvo::Cell& x, const sorvo::CellStore& b, const sorvo::Cell& y) {
  if (x.type != y.type || x.flags != y.flags || x.format != y.format) return false;
  switch (x.type) {
    case sorvo::CellType::String: return a.text_of(x) == b.text_of(y);
    case sorvo::CellType::Date:
      if (x.flags & sorvo::Cell::kDateText) return a.text_of(x) == b.text_of(y);
      return std::memcmp(&x.number, &y.number, sizeof x.number) == 0;
    case sorvo::CellType::Currency: return x.minor_units == y.minor_units;
    case sorvo::CellType::Boolean: return x.boolean == y.boolean;
    case sorvo::CellType::Blank: return true;
    default: return std::memcmp(&x.number, &y.number, sizeof x.number) == 0;
  }
}

void check_chunk(std::string_view text) {
  static sorvo::JsonRowsReader reader;  // kept between inputs, as a writer keeps it between chunks
  std::vector<sorvo::Row> rows;
  sorvo::CellStore store;
  if (reader.read(text, false, rows, store).failed()) return;
  const std::string workbook = "{\"sheets\": [{\"name\": \"A\", \"rows\": " + std::string(text) + "\n}]}";
  auto read = sorvo::read_workbook_json(workbook);
  if (read.failed()) __builtin_trap();
  const sorvo::Sheet& sheet = read.value().sheets.at(0);
  if (sheet.rows.size() != rows.size()) __builtin_trap();
  for (size_t r = 0; r < rows.size(); ++r) {
    const sorvo::Row& x = rows[r];
    const sorvo::Row& y = sheet.rows[r];
    if (x.cell_count != y.cell_count || x.outline_level != y.outline_level || x.height != y.height ||
        x.is_total != y.is_total) {
      __builtin_trap();
    }
    for (uint32_t c = 0; c < x.cell_count; ++c) {
      if (!same_cell(store, store.cells[x.first_cell + c], sheet.store, sheet.store.cells[y.first_cell + c])) {
        __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sorvo::StringSink sink;
  sorvo::WriteOptions options;
  auto result = sorvo::write_from_json_text(text, options, sink);
  if (!result.failed() && sink.bytes.size() < 22) __builtin_trap();  // a package ends with its directory record
  {
    sorvo::StringSink eager_sink;
    auto read = sorvo::read_workbook_json(text);
    if (read.failed()) {
      if (!result.failed() || read.error().code != result.error().code ||
          read.error().message != result.error().message) {
        __builtin_trap();
      }
    } else {
      auto eager = sorvo::write_workbook(std::move(read).value(), options, eager_sink);
      if (eager.failed() != result.failed()) __builtin_trap();
      if (eager.failed() ? eager.error().message != result.error().message : eager_sink.bytes != sink.bytes) {
        __builtin_trap();
      }
    }
  }
  check_chunk(text);
  return 0;
}
