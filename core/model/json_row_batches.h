// The rows of a workbook's sheet read in batches: the positioned read skips
// over a run of rows (which only follows the structure), the run is parsed
// again whole and its rows are read from the tape, which costs a fraction of
// reading the text value by value. Batches keep the tape small however many
// rows a sheet has.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/model/json_tape_source.h"
#include "core/model/schema_reader.h"
#include "core/model/workbook.h"

namespace sorvo {

class RowBatches {
 public:
  // Reads the rows of the array `rows`, handing each to `row_done(row)` with
  // its cells in `store` (cleared before every row). False on anything
  // unexpected, a fault included: the caller then reads the rows again the
  // positioned way, which reports the fault where it stands.
  template <class F>
  bool read(simdjson::ondemand::value& rows, CellStore& store, F&& row_done) {
    namespace od = simdjson::ondemand;
    od::array array;
    if (rows.get_array().get(array) != simdjson::SUCCESS) return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    for (auto element : array) {
      std::string_view raw;
      if (!raw_row(std::move(element), raw)) return false;
      if (begin == nullptr) begin = raw.data();
      end = raw.data() + raw.size();
      if (static_cast<size_t>(end - begin) >= kBatchBytes) {
        if (!read_batch(begin, end, store, row_done)) return false;
        begin = nullptr;
      }
    }
    return begin == nullptr || read_batch(begin, end, store, row_done);
  }

 private:
  static constexpr size_t kBatchBytes = 256 << 10;

  // The text of one row (an object or an array), skipped over.
  static bool raw_row(simdjson::simdjson_result<simdjson::ondemand::value> element, std::string_view& raw);

  // Parses the rows in [begin, end) (elements of an array, with the commas
  // between them) as one array; false on any fault.
  bool parse_batch(const char* begin, const char* end, simdjson::dom::array& rows);

  template <class F>
  bool read_batch(const char* begin, const char* end, CellStore& store, F&& row_done) {
    simdjson::dom::array rows;
    if (!parse_batch(begin, end, rows)) return false;
    JsonTapeSource source;
    SchemaReader<JsonTapeSource> reader(source);
    for (simdjson::dom::element element : rows) {
      JsonTapeSource::Value value{element};
      Row row;
      store.clear_cells();
      if (reader.read_row(value, row, store).failed()) return false;
      row_done(row);
    }
    return true;
  }

  std::unique_ptr<simdjson::dom::parser> tape_;  // made on first use
  std::unique_ptr<char[]> batch_;
  size_t batch_capacity_ = 0;
};

}  // namespace sorvo
