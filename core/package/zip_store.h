// An uncompressed (stored) ZIP archive written in one pass into memory whose
// exact size is known beforehand.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/pipeline/errors.h"

namespace sorvo {

// One archive entry; its data is the concatenation of `pieces`.
struct ZipPart {
  ZipPart(std::string_view name_, std::string_view data) : name(name_), pieces{data} {}
  ZipPart(std::string_view name_, std::vector<std::string_view> pieces_) : name(name_), pieces(std::move(pieces_)) {}
  std::string_view name;
  std::vector<std::string_view> pieces;
  size_t size() const {
    size_t n = 0;
    for (std::string_view piece : pieces) n += piece.size();
    return n;
  }
};

// Called after piece `piece` of part `part` has been copied into the
// archive, so that its owner can release that memory at once.
using PartWritten = void (*)(void* context, size_t part, size_t piece);

class ZipStoreWriter {
 public:
  // The exact byte size of the archive of `parts`.
  static size_t archive_size(const std::vector<ZipPart>& parts);
  // Fails when the archive would not fit the classic ZIP layout (a part or
  // the archive of 4 GiB or more, 65535 entries or more).
  static Status check_limits(const std::vector<ZipPart>& parts);
  // Writes the archive into `out`, which holds archive_size(parts) bytes.
  static void write(const std::vector<ZipPart>& parts, char* out, PartWritten written = nullptr,
                    void* context = nullptr);
};

}  // namespace sorvo
