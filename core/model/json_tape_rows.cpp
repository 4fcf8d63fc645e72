/*
 * Parses a padded chunk whole to simdjson's DOM tape and, when its root is an array, reads its
 * rows through a SchemaReader over JsonTapeSource; each step answers only true or false.
 */
#include "core/model/json_tape_rows.h"

#include "core/model/json_source.h"
#include "core/model/json_tape_source.h"
#include "core/model/schema_reader.h"

namespace sorvo {

bool parse_array_tape(simdjson::dom::parser& tape, const char* text, size_t length, simdjson::dom::element& root) {
  // A parser kept across chunks reallocates only when this text outgrows it or its depth limit
  // differs from kMaxJsonDepth.
  if (tape.capacity() < length || tape.max_depth() != kMaxJsonDepth) {
    if (tape.allocate(length, kMaxJsonDepth) != simdjson::SUCCESS) return false;
  }
  if (tape.parse(reinterpret_cast<const uint8_t*>(text), length, false).get(root) != simdjson::SUCCESS) return false;
  return root.type() == simdjson::dom::element_type::ARRAY;
}

bool read_tape_rows(simdjson::dom::parser& tape, simdjson::padded_string_view padded, std::vector<Row>& rows,
                    CellStore& store) {
  simdjson::dom::element root;
  if (!parse_array_tape(tape, padded.data(), padded.length(), root)) return false;
  JsonTapeSource source;
  JsonTapeSource::Value value{root};
  SchemaReader<JsonTapeSource> reader(source);
  return !reader.read_rows(value, rows, store).failed();
}

}  // namespace sorvo
