// Reading the entries of a ZIP archive held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/parse/read_limits.h"
#include "core/parse/reader_fault.h"

namespace sorvo::reader {

struct ZipEntry {
  std::string name;  // valid UTF-8; invalid bytes became U+FFFD
  ByteBuffer data;   // the stored bytes, or the inflated ones
};

// Every entry in central-directory order, each fully decompressed and its
// CRC-32 checked, or the first fault: "malformed OPC zip container" for any
// structural fault (entries whose local header and data overlap those of an
// earlier entry included), an unknown compression method or a CRC-32 that
// differs; "malformed DEFLATE stream" for a deflated entry that does not
// decode; the limit's own error when the entries inflate past `limits`.
// Allocation failure throws std::bad_alloc.
Result<std::vector<ZipEntry>> read_zip(std::string_view input, const ReadLimits& limits);

// The entries by name, for lookups in logarithmic time whatever the names;
// a name listed twice finds its first entry.
class EntryIndex {
 public:
  explicit EntryIndex(const std::vector<ZipEntry>& entries);
  // The first entry named exactly `name`, or nullptr.
  const ZipEntry* find(std::string_view name) const;

 private:
  const std::vector<ZipEntry>& entries_;
  std::vector<size_t> sorted_;  // entry positions by name, then by position
};

}  // namespace sorvo::reader
