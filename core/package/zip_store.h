// An uncompressed (stored) ZIP archive written in one pass into memory whose
// exact size is known beforehand.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/pipeline/errors.h"

namespace sorvo {

struct ZipPart {
  std::string_view name;
  std::string_view data;
};

class ZipStoreWriter {
 public:
  // The exact byte size of the archive of `parts`.
  static size_t archive_size(const std::vector<ZipPart>& parts);
  // Fails when the archive would not fit the classic ZIP layout (a part or
  // the archive of 4 GiB or more, 65535 entries or more).
  static Status check_limits(const std::vector<ZipPart>& parts);
  // Writes the archive into `out`, which holds archive_size(parts) bytes.
  static void write(const std::vector<ZipPart>& parts, char* out);
};

}  // namespace sorvo
