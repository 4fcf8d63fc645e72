// The ZIP archive of a package: local headers, entry data, central
// directory and end records, the entries stored or deflated. ZIP64 records
// are written only where a size, an offset or the entry count passes the
// classic limits, so every smaller archive keeps the classic layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/package/output_sink.h"

namespace sorvo {

class SpoolFile;

// A run of an entry's stored bytes: in memory, or a range of a spool file.
struct EntryPiece {
  EntryPiece(std::string_view bytes_) : bytes(bytes_) {}
  EntryPiece(const SpoolFile* spool_, uint64_t offset_, uint64_t length_)
      : spool(spool_), offset(offset_), length(length_) {}
  uint64_t size() const { return spool != nullptr ? length : bytes.size(); }

  std::string_view bytes;
  const SpoolFile* spool = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct ZipEntry {
  std::string_view name;
  bool deflated = false;
  // The CRC-32 of the uncompressed bytes. When unknown it is computed from
  // the pieces, which then must be the uncompressed bytes in memory.
  bool crc_known = false;
  uint32_t crc = 0;
  uint64_t size = 0;  // uncompressed
  std::vector<EntryPiece> pieces;

  uint64_t stored_size() const {
    uint64_t n = 0;
    for (const EntryPiece& piece : pieces) n += piece.size();
    return n;
  }
};

// The largest values the classic fields hold; anything larger takes ZIP64
// records. Lower limits serve tests only.
struct ZipLimits {
  uint64_t max_size = 0xFFFFFFFEu;     // an entry's sizes
  uint64_t max_offset = 0xFFFFFFFEu;   // offsets, and the central directory's size
  uint64_t max_entries = 0xFFFEu;
};

// Called after piece `piece` of entry `entry` has been written, so that its
// owner can release that memory at once.
using PieceWritten = void (*)(void* context, size_t entry, size_t piece);

class ZipWriter {
 public:
  // The layout of `entries` (which must outlive the writer) is fixed here.
  explicit ZipWriter(const std::vector<ZipEntry>& entries, ZipLimits limits = {});

  // The archive's exact size in bytes.
  uint64_t size() const { return size_; }

  // Writes the archive into `out`, which holds size() bytes; CRCs not yet
  // known are computed while the data is copied.
  Status write(char* out, PieceWritten written = nullptr, void* context = nullptr) const;

  // Writes the archive to a stream front to back; CRCs not yet known are
  // computed first, since each precedes its data. Does not close the sink.
  Status write(OutputSink& sink, PieceWritten written = nullptr, void* context = nullptr) const;

 private:
  // Which classic fields overflow: each takes the marker and its value goes
  // to the ZIP64 extra field. The local header then carries both sizes.
  struct Layout {
    uint64_t offset = 0;  // of the local header
    bool zip64_size = false;
    bool zip64_stored_size = false;
    bool zip64_offset = false;
    bool local_zip64() const { return zip64_size || zip64_stored_size; }
    size_t central_fields() const { return size_t{zip64_size} + zip64_stored_size + zip64_offset; }
  };
  size_t local_header_size(size_t index) const;
  size_t central_header_size(size_t index) const;
  char* put_local_header(char* p, size_t index, uint32_t crc) const;
  char* put_central_header(char* p, size_t index, uint32_t crc) const;
  char* put_end_records(char* p) const;
  size_t end_records_size() const;

  const std::vector<ZipEntry>& entries_;
  ZipLimits limits_;
  std::vector<Layout> layout_;
  uint64_t central_offset_ = 0;
  uint64_t central_size_ = 0;
  bool zip64_end_ = false;
  uint64_t size_ = 0;
};

}  // namespace sorvo
