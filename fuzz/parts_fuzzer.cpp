// libFuzzer target over the XML side of the reader: the input is split at
// 0xFF bytes into the workbook, relationships, shared-strings, styles and
// first worksheet parts, which are stored in a ZIP built here and read with
// read_xlsx and into Arrow columns. Mutations then reach the scanner and the
// workbook reader directly instead of dying in the archive or the compressed
// data. The serializers and the Arrow columns stop at an output limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/little_endian.h"
#include "core/package/crc32.h"
#include "core/parse/serialize.h"
#include "core/parse/workbook_reader.h"
#include "fuzz/arrow_check.h"

namespace {

using namespace sorvo;
using namespace sorvo::reader;

constexpr const char* kNames[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                                  "xl/styles.xml", "xl/worksheets/sheet1.xml"};
constexpr size_t kOutputLimit = 64 << 20;  // as in parse_fuzzer.cpp

// Append `v` to `s`, little-endian.
void put16(std::string& s, uint16_t v) {
  char b[2];
  s.append(b, store_le16(b, v));
}
void put32(std::string& s, uint32_t v) {
  char b[4];
  s.append(b, store_le32(b, v));
}

std::string stored_zip(const std::vector<std::string_view>& parts) {
  std::string zip;
  std::string central;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view name = kNames[i];
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 0);  // stored
    const uint32_t crc = sorvo::crc32(parts[i].data(), parts[i].size());
    put32(zip, 0);  // time, date
    put32(zip, crc);
    put32(zip, static_cast<uint32_t>(parts[i].size()));
    put32(zip, static_cast<uint32_t>(parts[i].size()));
    put16(zip, static_cast<uint16_t>(name.size()));
    put16(zip, 0);
    zip.append(name);
    zip.append(parts[i]);
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(parts[i].size()));
    put32(central, static_cast<uint32_t>(parts[i].size()));
    put16(central, static_cast<uint16_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central.append(name);
  }
  const uint32_t directory = static_cast<uint32_t>(zip.size());
  zip.append(central);
  put32(zip, 0x06054b50);
  put32(zip, 0);
  put16(zip, static_cast<uint16_t>(parts.size()));
  put16(zip, static_cast<uint16_t>(parts.size()));
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, directory);
  put16(zip, 0);
  return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 5) {
    const size_t cut = input.find('\xFF', start);
    if (cut == std::string_view::npos || parts.size() == 4) {
      parts.push_back(input.substr(start));
      break;
    }
    parts.push_back(input.substr(start, cut - start));
    start = cut + 1;
  }
  const std::string zip = stored_zip(parts);
  // No ratio can be passed by stored parts, and the output has its own limit.
  sorvo::reader::ReadLimits limits;
  Result<ParsedWorkbook> read = read_xlsx(zip, limits);
  if (read.failed()) std::abort();  // the workbook part is always there, every CRC-32 right
  const ParsedWorkbook& workbook = read.value();
  limits.output_size = kOutputLimit;
  sorvo::fuzz::check_arrow(zip, limits);
  ByteBuffer out;
  auto render = [&](auto&& body) {
    out = ByteBuffer();
    out.set_size_limit(kOutputLimit);
    try {
      body();
    } catch (const SizeLimitExceeded&) {
      if (out.size() > kOutputLimit) std::abort();
    }
  };
  render([&] { to_json(workbook, out); });
  render([&] { to_typed_json(workbook, out); });
  for (const ParsedSheet& sheet : workbook.sheets) {
    render([&] { to_csv(workbook, sheet, out); });
    render([&] { to_markdown(workbook, sheet, out); });
  }
  return 0;
}
