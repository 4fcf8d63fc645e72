// The JSON readers' entry points: which route reads what (see json_text.h).
#include "core/model/json_text.h"

#include <simdjson.h>

#include <cstring>
#include <memory>

#include "core/model/json_padding.h"
#include "core/model/json_positioned_read.h"
#include "core/model/json_tape_rows.h"
#include "core/model/json_text_source.h"
#include "core/model/schema_reader.h"

namespace sorvo {

// A caller that leaves kJsonPadding zeroed bytes after its text must leave at least what simdjson
// may read past the end.
static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

Result<Workbook> read_workbook_json(std::string_view text, bool nul_terminated, RowSink* rows) {
  Workbook workbook;
  Status status;
  {
    simdjson::padded_string copy;
    simdjson::padded_string_view padded;
    // In place, the view claims SIMDJSON_PADDING bytes past the text; otherwise the text is copied
    // into a padded_string that lives until the closing brace below.
    if (parse_in_place(text, nul_terminated)) {
      padded = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    } else {
      copy = simdjson::padded_string(text);
      if (copy.size() != text.size()) return out_of_memory();  // the copy could not be had
      padded = copy;
    }
    od::parser parser;
    status = with_json_root(parser, padded, ErrorCode::InvalidJson, "struct Workbook",
                            [&](JsonTextSource& source, JsonTextSource::Value& root) {
                              SchemaReader<JsonTextSource> reader(source, rows);
                              return reader.read_workbook(root, workbook);
                            });
  }  // the parser and the padded copy are released before the write goes on
  if (status.failed()) return std::move(status).error();
  return workbook;
}

// Kept between chunks: the tape parser of the fast route, the On-Demand parser of the fallback,
// and a copy buffer of `capacity` bytes that only grows.
struct JsonRowsReader::State {
  simdjson::dom::parser tape;
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
};

JsonRowsReader::JsonRowsReader() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, as the unique_ptr member's deleter requires.
JsonRowsReader::~JsonRowsReader() = default;

Status JsonRowsReader::read(std::string_view text, bool nul_terminated, std::vector<Row>& rows, CellStore& store) {
  return guard_memory([&] { return read_chunk(text, nul_terminated, rows, store); });
}

Status JsonRowsReader::read_chunk(std::string_view text, bool nul_terminated, std::vector<Row>& rows,
                                  CellStore& store) {
  State& s = *state_;
  simdjson::padded_string_view padded;
  if (parse_in_place(text, nul_terminated)) {
    padded = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
  } else {
    const size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    // The buffer grows only when text plus padding does not fit: e.g. a 1000-byte chunk needs 1000
    // + SIMDJSON_PADDING bytes, and a smaller chunk later reuses that buffer.
    if (s.capacity < needed) {
      s.buffer.reset(new char[needed]);
      s.capacity = needed;
    }
    std::memcpy(s.buffer.get(), text.data(), text.size());
    // The padding is zeroed on every chunk because the buffer still holds bytes of earlier, longer
    // ones; the view then claims the whole capacity.
    std::memset(s.buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    padded = simdjson::padded_string_view(s.buffer.get(), text.size(), s.capacity);
  }
  rows.clear();
  store.clear();
  // The whole-chunk tape first; on any fault, the positioned read.
  if (read_tape_rows(s.tape, padded, rows, store)) return {};
  // The failed tape read may have appended part of the rows and cells; both are emptied so the
  // positioned read starts from the same empty state.
  rows.clear();
  store.clear();
  return with_json_root(s.parser, padded, ErrorCode::SchemaViolation, "a sequence",
                        [&](JsonTextSource& source, JsonTextSource::Value& root) {
                          SchemaReader<JsonTextSource> reader(source);
                          return reader.read_rows(root, rows, store);
                        });
}

}  // namespace sorvo
