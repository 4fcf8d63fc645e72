#include "core/package/zip_store.h"

#include <cstdint>
#include <algorithm>
#include <cstring>

#include "core/package/crc32.h"

namespace sorvo {

namespace {

constexpr size_t kLocalHeader = 30;
constexpr size_t kCentralHeader = 46;
constexpr size_t kEndRecord = 22;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01, time 00:00:00

inline char* put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
  return p + 2;
}
inline char* put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return p + 4;
}

}  // namespace

size_t ZipStoreWriter::archive_size(const std::vector<ZipPart>& parts) {
  size_t size = kEndRecord;
  for (const ZipPart& part : parts) size += kLocalHeader + kCentralHeader + 2 * part.name.size() + part.size();
  return size;
}

Status ZipStoreWriter::check_limits(const std::vector<ZipPart>& parts) {
  if (parts.size() >= 0xFFFF) {
    return make_error(ErrorCode::SchemaViolation, "too many sheets for one package (" + std::to_string(parts.size()) +
                                                      " parts; a ZIP archive holds at most 65534)");
  }
  for (const ZipPart& part : parts) {
    if (part.size() >= 0xFFFFFFFFull) {
      return make_error(ErrorCode::SchemaViolation,
                        "part " + std::string(part.name) + " reaches 4 GiB, beyond what a ZIP archive can store");
    }
  }
  if (archive_size(parts) >= 0xFFFFFFFFull) {
    return make_error(ErrorCode::SchemaViolation, "package reaches 4 GiB, beyond what a ZIP archive can store");
  }
  return {};
}

void ZipStoreWriter::write(const std::vector<ZipPart>& parts, char* out, PartWritten written, void* context) {
  size_t central_size = 0;
  for (const ZipPart& part : parts) central_size += kCentralHeader + part.name.size();
  // The central directory goes at the end; its position is known up front,
  // so both are written in the same pass without a separate buffer copy.
  size_t central_offset = archive_size(parts) - kEndRecord - central_size;
  char* p = out;
  char* c = out + central_offset;
  for (size_t index = 0; index < parts.size(); ++index) {
    const ZipPart& part = parts[index];
    const auto offset = static_cast<uint32_t>(p - out);
    const auto size = static_cast<uint32_t>(part.size());
    const auto name_length = static_cast<uint16_t>(part.name.size());

    p = put32(p, 0x04034B50);
    p = put16(p, kVersion);
    p = put16(p, 0);  // flags
    p = put16(p, 0);  // stored
    p = put16(p, 0);  // time
    p = put16(p, kDosDate);
    char* crc_field = p;
    p += 4;  // the CRC is filled in once the data has been copied
    p = put32(p, size);
    p = put32(p, size);
    p = put16(p, name_length);
    p = put16(p, 0);  // extra field
    std::memcpy(p, part.name.data(), part.name.size());
    p += part.name.size();
    uint32_t crc = 0;
    for (size_t k = 0; k < part.pieces.size(); ++k) {
      const std::string_view piece = part.pieces[k];
      // Copy in blocks and checksum each block from the copy while it is
      // still in cache: one pass over the data from memory.
      constexpr size_t kBlock = 64 * 1024;
      for (size_t done = 0; done < piece.size(); done += kBlock) {
        const size_t n = std::min(kBlock, piece.size() - done);
        std::memcpy(p, piece.data() + done, n);
        crc = crc32(p, n, crc);
        p += n;
      }
      if (written != nullptr) written(context, index, k);
    }
    put32(crc_field, crc);

    c = put32(c, 0x02014B50);
    c = put16(c, kVersion);  // made by
    c = put16(c, kVersion);  // needed
    c = put16(c, 0);
    c = put16(c, 0);
    c = put16(c, 0);
    c = put16(c, kDosDate);
    c = put32(c, crc);
    c = put32(c, size);
    c = put32(c, size);
    c = put16(c, name_length);
    c = put16(c, 0);  // extra
    c = put16(c, 0);  // comment
    c = put16(c, 0);  // disk
    c = put16(c, 0);  // internal attributes
    c = put32(c, 0);  // external attributes
    c = put32(c, offset);
    std::memcpy(c, part.name.data(), part.name.size());
    c += part.name.size();
  }
  const auto entries = static_cast<uint16_t>(parts.size());
  c = put32(c, 0x06054B50);
  c = put16(c, 0);
  c = put16(c, 0);
  c = put16(c, entries);
  c = put16(c, entries);
  c = put32(c, static_cast<uint32_t>(central_size));
  c = put32(c, static_cast<uint32_t>(central_offset));
  put16(c, 0);
}

}  // namespace sorvo
