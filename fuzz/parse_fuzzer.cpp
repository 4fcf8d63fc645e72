// libFuzzer target over the reader: any bytes go through read_xlsx and, when
// they read, through every serializer, and its first sheet into Arrow
// columns. Checks that each output is valid UTF-8, that both JSON outputs
// are well-formed JSON and that the Arrow columns are valid arrays. CRC-32
// checks are off there, so that mutated bytes reach the parts; the input
// then goes through parse_xlsx and into Arrow columns again with the checks
// on and with tight limits taken from the input, which must hold: a limit
// passed is a SchemaViolation, and output never grows past its limit.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/parse/parse.h"
#include "core/parse/serialize.h"
#include "core/parse/unzip.h"
#include "core/parse/utf8.h"
#include "core/parse/workbook_reader.h"
#include "fuzz/arrow_check.h"

namespace {

using namespace sorvo;
using namespace sorvo::reader;

// A row may be padded with blanks up to column XFD by a single cell
// reference, so a small input can legitimately ask for outputs of many
// gigabytes; the serializers stop at this size.
constexpr size_t kOutputLimit = 64 << 20;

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

// Renders with `render` into a buffer limited to kOutputLimit; false when
// the output would pass it.
template <class F>
bool render_limited(ByteBuffer& out, F&& render) {
  out = ByteBuffer();
  out.set_size_limit(kOutputLimit);
  try {
    render();
  } catch (const SizeLimitExceeded&) {
    if (out.size() > kOutputLimit) std::abort();
    return false;
  }
  return true;
}

// Limits of a few kilobytes, taken from the input's last bytes.
ReadLimits tight_limits(const uint8_t* data, size_t size, bool verify_crc) {
  ReadLimits limits;
  limits.verify_crc = verify_crc;
  const unsigned a = size > 0 ? data[size - 1] : 0;
  const unsigned b = size > 1 ? data[size - 2] : 0;
  limits.inflate_ratio = 1 + a % 16;
  limits.inflated_size = uint64_t{b} << 6;
  limits.output_size = uint64_t{a ^ b} << 4;
  return limits;
}

void check_tight(std::string_view input, const ReadLimits& limits) {
  // The archive alone: every entry within the absolute budget.
  Result<std::vector<ZipEntry>> entries = read_zip(input, limits);
  if (!entries.failed()) {
    uint64_t total = 0;
    for (const ZipEntry& e : entries.value()) total += e.data.size();
    if (total > limits.inflated_size) std::abort();
  } else if (entries.error().code != ErrorCode::SchemaViolation) {
    std::abort();
  }
  ParseRequest request;
  request.limits = limits;
  for (const bool typed : {false, true}) {
    request.typed = typed;
    ByteBuffer out;
    const Status status = parse_xlsx(input, request, out);
    if (status.failed()) {
      if (status.error().code != ErrorCode::SchemaViolation || !out.empty()) std::abort();
    } else if (out.size() > *limits.output_size) {
      std::abort();
    }
  }
  sorvo::fuzz::check_arrow(input, limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_tight(input, tight_limits(data, size, false));
  check_tight(input, tight_limits(data, size, true));

  ReadLimits lenient;
  lenient.verify_crc = false;
  Result<ParsedWorkbook> read = read_xlsx(input, lenient);
  if (read.failed()) {
    if (read.error().code != ErrorCode::SchemaViolation) std::abort();
    return 0;
  }
  const ParsedWorkbook& workbook = read.value();
  ReadLimits arrow_limits = lenient;
  arrow_limits.output_size = kOutputLimit;
  sorvo::fuzz::check_arrow(input, arrow_limits);

  ByteBuffer out;
  if (render_limited(out, [&] { to_json(workbook, out); })) {
    check_utf8(out);
    check_json(out);
  }
  if (render_limited(out, [&] { to_typed_json(workbook, out); })) {
    check_utf8(out);
    check_json(out);
  }
  for (const ParsedSheet& sheet : workbook.sheets) {
    if (render_limited(out, [&] { to_csv(workbook, sheet, out); })) check_utf8(out);
    if (render_limited(out, [&] { to_markdown(workbook, sheet, out); })) check_utf8(out);
  }
  // The dispatch, with a sheet name taken from the input and the CRC checks on.
  ParseRequest request;
  request.format = "csv";
  request.sheet = workbook.sheets.empty() ? std::string_view("x") : std::string_view(workbook.sheets.back().name);
  request.limits.output_size = kOutputLimit;
  out = ByteBuffer();
  (void)parse_xlsx(input, request, out);
  return 0;
}
