// DEFLATE compression of archive entries in independent chunks.
//
// An entry's bytes are cut into chunks of kDeflateChunk bytes and each chunk
// is compressed on its own, with no history from the chunk before: every
// chunk but the entry's last ends with a full flush (an empty stored block
// that aligns the stream to a byte), the last with the final block. The
// pieces joined in order are one valid DEFLATE stream, and since no chunk
// depends on another they can be compressed on any thread in any order and
// still give the same bytes.
//
// "fast" is ISA-L level 1 (a full flush is part of its interface). "small" is
// libdeflate level 6, which always ends its output with a final block: the
// final-block bit is cleared and the flush appended by hand, after zlib's
// block-by-block decoding has located that block's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"

namespace sorvo {

enum class Compression : unsigned char { None, Fast, Small };

// "none", "fast" or "small"; nothing for any other name.
std::optional<Compression> compression_from_name(std::string_view name);

// Chunk size: four chunks fill a 4 MiB block with 64 KiB to spare.
inline constexpr size_t kDeflateChunk = (size_t{1} << 20) - (size_t{16} << 10);

// The compressor state of one thread for one compression (not None).
class ChunkDeflater {
 public:
  explicit ChunkDeflater(Compression compression);
  ~ChunkDeflater();
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  // Appends to `out` the compressed form of `size` bytes (at most
  // kDeflateChunk) as one chunk; `last`: the chunk that ends the entry. A
  // non-last chunk of no bytes appends nothing. Fails only when a library
  // fails, with a message naming it.
  Status deflate(const char* data, size_t size, bool last, ByteBuffer& out);

  // The same for any number of bytes, cut into chunks at kDeflateChunk.
  Status deflate_all(std::string_view data, bool last, ByteBuffer& out);

 private:
  struct State;
  Compression compression_;
  std::unique_ptr<State> state_;
};

}  // namespace sorvo
