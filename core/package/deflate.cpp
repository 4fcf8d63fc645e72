#include "core/package/deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvo {

namespace {

constexpr int kSmallLevel = 6;
// An empty stored block after the block header bits: LEN 0, NLEN 0xFFFF.
constexpr unsigned char kStoredEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};

SorvoXlsxError deflate_error(const char* detail) {
  return make_error(ErrorCode::SchemaViolation, std::string("deflate: ") + detail);
}

}  // namespace

std::optional<Compression> compression_from_name(std::string_view name) {
  if (name == "none") return Compression::None;
  if (name == "fast") return Compression::Fast;
  if (name == "small") return Compression::Small;
  return std::nullopt;
}

struct ChunkDeflater::State {
  std::vector<uint8_t> isal_level_buffer;
  libdeflate_compressor* libdeflate = nullptr;
  z_stream scan{};
  bool scan_ready = false;
  unsigned char scan_output[1 << 16];

  ~State() {
    if (libdeflate != nullptr) libdeflate_free_compressor(libdeflate);
    if (scan_ready) inflateEnd(&scan);
  }

  // The decoder that scans libdeflate's chunks, made on first use.
  Status ready_scan() {
    if (scan_ready) return {};
    const int status = inflateInit2(&scan, -MAX_WBITS);
    if (status == Z_MEM_ERROR) return out_of_memory();
    if (status != Z_OK) return deflate_error("zlib could not start a decoder");
    scan_ready = true;
    return {};
  }

  // Where the final block's header starts and where that block ends, in bits
  // from the start of `data`, found by decoding the stream block by block.
  bool locate_final_block(const unsigned char* data, size_t size, uint64_t& header, uint64_t& end) {
    if (inflateReset(&scan) != Z_OK) return false;
    scan.next_in = const_cast<unsigned char*>(data);
    scan.avail_in = static_cast<uInt>(size);
    header = 0;
    bool found_end = false;
    for (;;) {
      scan.next_out = scan_output;
      scan.avail_out = sizeof scan_output;
      const int status = inflate(&scan, Z_BLOCK);
      if (status == Z_STREAM_END) return found_end;
      if (status != Z_OK) return false;
      // At a block boundary: bit 128 of data_type; bit 64 while in the
      // final block; the low bits are the input bits not yet used.
      const int type = scan.data_type;
      if ((type & 128) == 0) continue;
      const uint64_t at = static_cast<uint64_t>(scan.next_in - data) * 8 - static_cast<uint64_t>(type & 7);
      if ((type & 64) == 0) {
        header = at;  // the next block starts here; the last such is the final one's header
      } else {
        end = at;
        found_end = true;
      }
    }
  }
};

ChunkDeflater::ChunkDeflater(Compression compression) : compression_(compression), state_(new State) {
  if (compression == Compression::Fast) {
    state_->isal_level_buffer.resize(ISAL_DEF_LVL1_DEFAULT);
  } else if (compression == Compression::Small) {
    state_->libdeflate = libdeflate_alloc_compressor(kSmallLevel);
  }
}

ChunkDeflater::~ChunkDeflater() = default;

Status ChunkDeflater::deflate(const char* data, size_t size, bool last, ByteBuffer& out) {
  if (size == 0 && !last) return {};
  // Room for stored blocks of incompressible input, with their headers.
  const size_t bound = size + size / 8 + 1024;
  if (compression_ == Compression::Fast) {
    out.ensure(bound);
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = 1;
    stream.level_buf = state_->isal_level_buffer.data();
    stream.level_buf_size = static_cast<uint32_t>(state_->isal_level_buffer.size());
    stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = reinterpret_cast<uint8_t*>(out.tail());
    stream.avail_out = static_cast<uint32_t>(bound);
    stream.end_of_stream = last ? 1 : 0;
    stream.flush = last ? NO_FLUSH : FULL_FLUSH;
    if (isal_deflate_stateless(&stream) != COMP_OK || stream.avail_in != 0) {
      return deflate_error("ISA-L could not compress a chunk");
    }
    out.advance(stream.total_out);
    return {};
  }
  if (compression_ != Compression::Small) return deflate_error("no compression chosen");
  libdeflate_compressor* compressor = state_->libdeflate;
  if (compressor == nullptr) return out_of_memory();  // its only failure is allocation
  const size_t room = libdeflate_deflate_compress_bound(compressor, size) + 8;
  out.ensure(room);
  auto* chunk = reinterpret_cast<unsigned char*>(out.tail());
  const size_t written = libdeflate_deflate_compress(compressor, data, size, chunk, room - 8);
  if (written == 0) return deflate_error("libdeflate could not compress a chunk");
  if (last) {
    out.advance(written);
    return {};
  }
  SORVO_TRY(state_->ready_scan());
  // Turn the final block into an ordinary one and close the chunk as a full
  // flush would: an empty stored block right after that block's end.
  uint64_t header = 0;
  uint64_t end = 0;
  if (!state_->locate_final_block(chunk, written, header, end) || end > uint64_t{written} * 8 ||
      ((chunk[header / 8] >> (header % 8)) & 1) == 0) {
    return deflate_error("could not find the final block of a libdeflate chunk");
  }
  chunk[header / 8] &= static_cast<unsigned char>(~(1u << (header % 8)));
  // The stored block's three header bits (all zero) start at `end`; the bits
  // after them up to the byte boundary are zero too.
  const size_t aligned = static_cast<size_t>((end + 3 + 7) / 8);
  if (end % 8 != 0) chunk[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
  for (size_t i = static_cast<size_t>((end + 7) / 8); i < aligned; ++i) chunk[i] = 0;
  std::memcpy(chunk + aligned, kStoredEmpty, sizeof kStoredEmpty);
  out.advance(aligned + sizeof kStoredEmpty);
  return {};
}

Status ChunkDeflater::deflate_all(std::string_view data, bool last, ByteBuffer& out) {
  size_t done = 0;
  do {
    const size_t n = std::min(kDeflateChunk, data.size() - done);
    SORVO_TRY(deflate(data.data() + done, n, last && done + n == data.size(), out));
    done += n;
  } while (done < data.size());
  return {};
}

}  // namespace sorvo
