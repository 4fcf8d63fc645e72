/*
 * Default behaviour for sinks: one that takes memory refuses streamed bytes, and a spool range is
 * copied through write() in pieces of at most 1 MiB.
 */
#include "core/package/output_sink.h"

#include <algorithm>

#include "core/package/spool_file.h"

namespace sorvo {

Status OutputSink::write(const char*, size_t) {
  return make_error(ErrorCode::SchemaViolation, "the output does not take a stream of bytes");
}

Status OutputSink::write_from(const SpoolFile& spool, uint64_t offset, uint64_t size) {
  constexpr size_t kPiece = size_t{1} << 20;
  ByteBuffer piece;
  piece.reserve(static_cast<size_t>(std::min<uint64_t>(size, kPiece)));
  while (size != 0) {
    // The last piece may be short: a 2.5 MiB range goes out as 1, 1 and 0.5 MiB.
    const auto n = static_cast<size_t>(std::min<uint64_t>(size, kPiece));
    SORVO_TRY(spool.read(offset, piece.data(), n));
    SORVO_TRY(write(piece.data(), n));
    offset += n;
    size -= n;
  }
  return {};
}

}  // namespace sorvo
