/*
 * `raw_row` takes the raw text of each object or array row as it is skipped. `parse_batch` wraps a
 * run of rows in brackets inside a reusable, zero-padded buffer and parses it with a lazily made
 * tape parser.
 */
#include "core/model/json_row_batches.h"

#include <cstring>

#include "core/model/json_tape_rows.h"

namespace sorvo {

namespace od = simdjson::ondemand;

bool RowBatches::raw_row(simdjson::simdjson_result<od::value> element, std::string_view& raw) {
  od::value row;
  od::json_type type;
  // A scalar row keeps `e` at INCORRECT_TYPE, so it returns false.
  if (std::move(element).get(row) != simdjson::SUCCESS || row.type().get(type) != simdjson::SUCCESS) return false;
  simdjson::error_code e = simdjson::INCORRECT_TYPE;
  if (type == od::json_type::object) {
    od::object object;
    e = row.get_object().get(object);
    if (!e) e = object.raw_json().get(raw);
  } else if (type == od::json_type::array) {
    od::array array;
    e = row.get_array().get(array);
    if (!e) e = array.raw_json().get(raw);
  }
  return e == simdjson::SUCCESS;
}

bool RowBatches::parse_batch(const char* begin, const char* end, simdjson::dom::array& rows) {
  // Two bytes are added for the brackets: 10 bytes of rows become a 12-byte array.
  const size_t length = static_cast<size_t>(end - begin) + 2;
  // The buffer only grows, and it is reused by later batches.
  if (batch_capacity_ < length + simdjson::SIMDJSON_PADDING) {
    batch_capacity_ = length + simdjson::SIMDJSON_PADDING;
    batch_.reset(new char[batch_capacity_]);
  }
  batch_[0] = '[';
  std::memcpy(batch_.get() + 1, begin, length - 2);
  batch_[length - 1] = ']';
  // The parser reads past the end of its input, so the padding is zeroed.
  std::memset(batch_.get() + length, 0, simdjson::SIMDJSON_PADDING);
  if (!tape_) tape_ = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::element root;
  return parse_array_tape(*tape_, batch_.get(), length, root) && root.get_array().get(rows) == simdjson::SUCCESS;
}

}  // namespace sorvo
