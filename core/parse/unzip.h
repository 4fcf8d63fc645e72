// Reading the entries of a ZIP archive held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/parse/reader_fault.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo::reader {

struct ZipEntry {
  std::string name;  // valid UTF-8; invalid bytes became U+FFFD
  ByteBuffer data;   // the stored bytes, or the inflated ones
};

// Every entry in central-directory order, each fully decompressed, or the
// first fault: CorruptZip for any structural fault (entries whose local
// header and data overlap those of an earlier entry included) or an unknown
// compression method, CorruptDeflate for a deflated entry that does not decode.
std::variant<std::vector<ZipEntry>, ReaderFault> read_zip(std::string_view input);

// The first entry named exactly `name`, or nullptr.
const ZipEntry* find_entry(const std::vector<ZipEntry>& entries, std::string_view name);

}  // namespace sorvo::reader
