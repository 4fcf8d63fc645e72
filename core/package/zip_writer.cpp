/*
 * Writes a ZIP archive of stored or deflated entries, using ZIP64 fields only where the given
 * limits are passed. The constructor lays the archive out once: each entry's offset, which of its
 * fields overflow, the central directory's place and size, and the total size_. Two write paths
 * share the header writers. One fills memory of exactly that size, copying data first and
 * back-filling each local header with its CRC. The other streams to an OutputSink through Gather,
 * so every CRC must be known before any byte goes out.
 */
#include "core/package/zip_writer.h"

#include <algorithm>
#include <cstring>

#include "core/base/little_endian.h"
#include "core/package/crc32.h"
#include "core/package/spool_file.h"
#include "core/package/zip_format.h"

namespace sorvo {

namespace {

constexpr uint16_t kVersion = 20;       // 2.0: stored and deflated entries
constexpr uint16_t kVersionZip64 = 45;  // 4.5: ZIP64 records
constexpr uint16_t kDosDate = 0x0021;   // 1980-01-01, time 00:00:00

// Headers and small pieces are gathered before they go to a stream, so that a
// file object is not called for every 30-byte header.
class Gather {
 public:
  explicit Gather(OutputSink& sink) : sink_(sink) { buffer_.reserve(kSize); }
  // Returns space for n bytes at the buffer's end, flushing first when they would pass kSize; a
  // failed flush is left in status, which the caller must check before using the space.
  char* room(size_t n, Status& status) {
    if (buffer_.size() + n > kSize) status = flush();
    buffer_.ensure(n);
    return buffer_.tail();
  }
  void advance(size_t n) { buffer_.advance(n); }
  Status append(const char* data, size_t n) {
    // Pieces of 64 KiB or more skip the copy; what is already gathered is flushed first so the
    // bytes keep their order.
    if (n >= kSize / 4) {
      SORVO_TRY(flush());
      return sink_.write(data, n);
    }
    Status status;
    char* p = room(n, status);
    SORVO_TRY(status);
    std::memcpy(p, data, n);
    buffer_.advance(n);
    return {};
  }
  Status flush() {
    if (buffer_.empty()) return {};
    Status status = sink_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return status;
  }

 private:
  static constexpr size_t kSize = 256 << 10;
  OutputSink& sink_;
  ByteBuffer buffer_;
};

}  // namespace

ZipWriter::ZipWriter(const std::vector<ZipEntry>& entries, ZipLimits limits) : entries_(entries), limits_(limits) {
  layout_.resize(entries.size());
  uint64_t offset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    Layout& l = layout_[i];
    l.offset = offset;
    // Each flag records that one classic field's value passes its limit; put_central_header marks
    // exactly those fields, while put_local_header switches both sizes together.
    l.zip64_size = entries[i].size > limits_.max_size;
    l.zip64_stored_size = entries[i].stored_size() > limits_.max_size;
    l.zip64_offset = offset > limits_.max_offset;
    offset += local_header_size(i) + entries[i].stored_size();
  }
  central_offset_ = offset;
  for (size_t i = 0; i < entries.size(); ++i) central_size_ += central_header_size(i);
  // The end records take the ZIP64 form when the entry count or either central directory value
  // passes its limit.
  zip64_end_ = entries.size() > limits_.max_entries || central_size_ > limits_.max_offset ||
               central_offset_ > limits_.max_offset;
  size_ = central_offset_ + central_size_ + end_records_size();
}

size_t ZipWriter::local_header_size(size_t index) const {
  // The local ZIP64 extra field is 20 bytes: a 2-byte tag, a 2-byte length and both sizes at 8
  // bytes each.
  return zip::kLocalSize + entries_[index].name.size() + (layout_[index].local_zip64() ? 20 : 0);
}

size_t ZipWriter::central_header_size(size_t index) const {
  const size_t fields = layout_[index].central_fields();
  // Central extras hold only the overflowing fields: with size and offset over their limits,
  // fields is 2 and the extra is 4 + 16 = 20 bytes.
  return zip::kCentralSize + entries_[index].name.size() + (fields != 0 ? 4 + 8 * fields : 0);
}

size_t ZipWriter::end_records_size() const {
  // 22 bytes, or 22 + 56 + 20 = 98 with the ZIP64 end record and its locator.
  return zip::kEndSize + (zip64_end_ ? zip::kZip64EndSize + zip::kZip64LocatorSize : 0);
}

char* ZipWriter::put_local_header(char* p, size_t index, uint32_t crc) const {
  const ZipEntry& e = entries_[index];
  const Layout& l = layout_[index];
  const bool zip64 = l.local_zip64();
  const uint64_t stored = e.stored_size();
  p = store_le32(p, zip::kLocalSignature);
  // Version 4.5 is also asked for when only the offset overflows, a value the local header does
  // not carry.
  p = store_le16(p, zip64 || l.zip64_offset ? kVersionZip64 : kVersion);
  p = store_le16(p, 0);  // flags
  p = store_le16(p, e.deflated ? 8 : 0);
  p = store_le16(p, 0);  // time
  p = store_le16(p, kDosDate);
  p = store_le32(p, crc);
  // In ZIP64 form both sizes are the marker, and the extra field below gives both, uncompressed
  // first.
  p = store_le32(p, zip64 ? zip::kMarker32 : static_cast<uint32_t>(stored));
  p = store_le32(p, zip64 ? zip::kMarker32 : static_cast<uint32_t>(e.size));
  p = store_le16(p, static_cast<uint16_t>(e.name.size()));
  p = store_le16(p, zip64 ? 20 : 0);
  std::memcpy(p, e.name.data(), e.name.size());
  p += e.name.size();
  if (zip64) {
    p = store_le16(p, zip::kZip64Tag);
    p = store_le16(p, 16);
    p = store_le64(p, e.size);
    p = store_le64(p, stored);
  }
  return p;
}

char* ZipWriter::put_central_header(char* p, size_t index, uint32_t crc) const {
  const ZipEntry& e = entries_[index];
  const Layout& l = layout_[index];
  // The central header needs 4.5 when the local header does, or when its own offset field
  // overflows.
  const bool zip64 = l.local_zip64() || l.zip64_offset;
  const uint64_t stored = e.stored_size();
  const size_t fields = l.central_fields();
  p = store_le32(p, zip::kCentralSignature);
  p = store_le16(p, zip64 ? kVersionZip64 : kVersion);  // made by
  p = store_le16(p, zip64 ? kVersionZip64 : kVersion);  // needed
  p = store_le16(p, 0);
  p = store_le16(p, e.deflated ? 8 : 0);
  p = store_le16(p, 0);
  p = store_le16(p, kDosDate);
  p = store_le32(p, crc);
  p = store_le32(p, l.zip64_stored_size ? zip::kMarker32 : static_cast<uint32_t>(stored));
  p = store_le32(p, l.zip64_size ? zip::kMarker32 : static_cast<uint32_t>(e.size));
  p = store_le16(p, static_cast<uint16_t>(e.name.size()));
  p = store_le16(p, static_cast<uint16_t>(fields != 0 ? 4 + 8 * fields : 0));
  p = store_le16(p, 0);  // comment
  p = store_le16(p, 0);  // disk
  p = store_le16(p, 0);  // internal attributes
  p = store_le32(p, 0);  // external attributes
  p = store_le32(p, l.zip64_offset ? zip::kMarker32 : static_cast<uint32_t>(l.offset));
  std::memcpy(p, e.name.data(), e.name.size());
  p += e.name.size();
  if (fields != 0) {
    // Only the fields whose classic value is the marker, in this order.
    p = store_le16(p, zip::kZip64Tag);
    p = store_le16(p, static_cast<uint16_t>(8 * fields));
    if (l.zip64_size) p = store_le64(p, e.size);
    if (l.zip64_stored_size) p = store_le64(p, stored);
    if (l.zip64_offset) p = store_le64(p, l.offset);
  }
  return p;
}

char* ZipWriter::put_end_records(char* p) const {
  const uint64_t entries = entries_.size();
  if (zip64_end_) {
    const uint64_t record_offset = central_offset_ + central_size_;
    p = store_le32(p, zip::kZip64EndSignature);
    // 56 - 12 = 44: the signature and this 8-byte field are not counted.
    p = store_le64(p, zip::kZip64EndSize - 12);  // the record's size after this field
    p = store_le16(p, kVersionZip64);
    p = store_le16(p, kVersionZip64);
    p = store_le32(p, 0);  // this disk
    p = store_le32(p, 0);  // disk of the central directory
    p = store_le64(p, entries);
    p = store_le64(p, entries);
    p = store_le64(p, central_size_);
    p = store_le64(p, central_offset_);
    p = store_le32(p, zip::kZip64LocatorSignature);
    p = store_le32(p, 0);  // disk of the ZIP64 end record
    p = store_le64(p, record_offset);
    p = store_le32(p, 1);  // disks
  }
  // Each classic value that passes its limit becomes the marker, sending readers to the ZIP64 end
  // record.
  const uint16_t count = entries > limits_.max_entries ? zip::kMarker16 : static_cast<uint16_t>(entries);
  p = store_le32(p, zip::kEndSignature);
  p = store_le16(p, 0);
  p = store_le16(p, 0);
  p = store_le16(p, count);
  p = store_le16(p, count);
  p = store_le32(p, central_size_ > limits_.max_offset ? zip::kMarker32 : static_cast<uint32_t>(central_size_));
  p = store_le32(p, central_offset_ > limits_.max_offset ? zip::kMarker32 : static_cast<uint32_t>(central_offset_));
  return store_le16(p, 0);
}

Status ZipWriter::write(char* out, PieceWritten written, void* context) const {
  // The central directory's place is known up front, so it is written in
  // the same pass as the entries.
  char* c = out + central_offset_;
  for (size_t index = 0; index < entries_.size(); ++index) {
    const ZipEntry& e = entries_[index];
    // The data goes in first, past the header's room; the header is written after the pieces, once
    // the CRC is known.
    char* header = out + layout_[index].offset;
    char* p = header + local_header_size(index);
    // With crc_known, e.crc is the entry's checksum and pieces are only copied; otherwise it is
    // the starting value of the running CRC.
    uint32_t crc = e.crc;
    for (size_t k = 0; k < e.pieces.size(); ++k) {
      const EntryPiece& piece = e.pieces[k];
      if (piece.spool != nullptr) {
        // Spool pieces are read straight into their place in the output.
        SORVO_TRY(piece.spool->read(piece.offset, p, static_cast<size_t>(piece.length)));
        p += piece.length;
      } else if (e.crc_known) {
        if (!piece.bytes.empty()) std::memcpy(p, piece.bytes.data(), piece.bytes.size());
        p += piece.bytes.size();
      } else {
        // Copy in blocks and checksum each block from the copy while it is
        // still in cache: one pass over the data from memory.
        constexpr size_t kBlock = 64 * 1024;
        for (size_t done = 0; done < piece.bytes.size(); done += kBlock) {
          const size_t n = std::min(kBlock, piece.bytes.size() - done);
          std::memcpy(p, piece.bytes.data() + done, n);
          crc = crc32(p, n, crc);
          p += n;
        }
      }
      // Called after each piece is copied, so that its owner can release that piece.
      if (written != nullptr) written(context, index, k);
    }
    put_local_header(header, index, crc);
    c = put_central_header(c, index, crc);
  }
  put_end_records(c);
  return {};
}

Status ZipWriter::write(OutputSink& sink, PieceWritten written, void* context) const {
  // In a stream the local header precedes the data and cannot be rewritten, so every unknown CRC
  // is computed before anything is written.
  std::vector<uint32_t> crcs(entries_.size());
  for (size_t index = 0; index < entries_.size(); ++index) {
    const ZipEntry& e = entries_[index];
    crcs[index] = e.crc;
    if (e.crc_known) continue;
    for (const EntryPiece& piece : e.pieces) {
      if (piece.spool != nullptr) {
        // A spool piece would have to be read back to checksum it, so such an entry is refused
        // here.
        return make_error(ErrorCode::SchemaViolation, "an entry without its CRC-32 lies in a spool file");
      }
      crcs[index] = crc32(piece.bytes.data(), piece.bytes.size(), crcs[index]);
    }
  }
  Gather out(sink);
  Status status;
  for (size_t index = 0; index < entries_.size(); ++index) {
    const ZipEntry& e = entries_[index];
    char* p = out.room(local_header_size(index), status);
    SORVO_TRY(status);
    out.advance(static_cast<size_t>(put_local_header(p, index, crcs[index]) - p));
    for (size_t k = 0; k < e.pieces.size(); ++k) {
      const EntryPiece& piece = e.pieces[k];
      if (piece.spool != nullptr) {
        // Gathered headers and bytes go out first, so the spool range lands after them.
        SORVO_TRY(out.flush());
        SORVO_TRY(sink.write_from(*piece.spool, piece.offset, piece.length));
      } else {
        SORVO_TRY(out.append(piece.bytes.data(), piece.bytes.size()));
      }
      if (written != nullptr) written(context, index, k);
    }
  }
  // The central directory follows the last entry's data, in entry order, with the same CRCs as the
  // local headers.
  for (size_t index = 0; index < entries_.size(); ++index) {
    char* p = out.room(central_header_size(index), status);
    SORVO_TRY(status);
    out.advance(static_cast<size_t>(put_central_header(p, index, crcs[index]) - p));
  }
  char* p = out.room(end_records_size(), status);
  SORVO_TRY(status);
  out.advance(static_cast<size_t>(put_end_records(p) - p));
  return out.flush();
}

}  // namespace sorvo
