#include "core/parse/unzip.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/base/little_endian.h"
#include "core/package/crc32.h"
#include "core/package/zip_format.h"
#include "core/parse/inflate.h"
#include "core/parse/utf8.h"

namespace sorvo::reader {

namespace {

// True when [offset, offset + length) lies inside an input of `size` bytes.
bool fits(size_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

// The byte ranges (local header to end of data) of the entries read so far.
// Entries never share bytes in an archive that a ZIP writer made; letting
// them would let a small input name the same compressed data thousands of
// times and decode far more than it holds.
class EntryRanges {
 public:
  // Adds [begin, end); false when it overlaps a range added before.
  bool add(uint64_t begin, uint64_t end) {
    auto next = ranges_.lower_bound(begin);
    if (next != ranges_.end() && next->first < end) return false;
    if (next != ranges_.begin() && std::prev(next)->second > begin) return false;
    ranges_.emplace_hint(next, begin, end);
    return true;
  }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // begin -> end
};

// What is left of a budget of `limit` bytes after `used`.
uint64_t left(uint64_t limit, uint64_t used) { return used < limit ? limit - used : 0; }

// The entry count and central-directory offset of a ZIP64 archive, from the
// ZIP64 end record that the locator just before the end record points at.
// False when there is no locator; a locator that points nowhere valid is a
// fault (`corrupt`).
bool read_zip64_end(const unsigned char* p, size_t size, size_t end, uint64_t& count, uint64_t& offset,
                    bool& corrupt) {
  if (end < zip::kZip64LocatorSize) return false;
  const unsigned char* locator = p + (end - zip::kZip64LocatorSize);
  if (load_le32(locator) != zip::kZip64LocatorSignature) return false;
  const uint64_t record = load_le64(locator + 8);
  if (record > size || size - record < zip::kZip64EndSize || load_le32(p + record) != zip::kZip64EndSignature) {
    corrupt = true;
    return true;
  }
  count = load_le64(p + record + 32);
  offset = load_le64(p + record + 48);
  return true;
}

// Replaces the sizes and offset of a central record that hold the ZIP64
// marker with the values of its ZIP64 extra field, which lists only those,
// in this order: uncompressed size, compressed size, local header offset.
bool read_zip64_extra(const unsigned char* extra, size_t length, bool uncompressed_marked, uint64_t& compressed,
                      uint64_t& local) {
  const bool compressed_marked = compressed == zip::kMarker32;
  const bool local_marked = local == zip::kMarker32;
  for (size_t at = 0; at + 4 <= length;) {
    const uint16_t tag = load_le16(extra + at);
    const uint16_t field_length = load_le16(extra + at + 2);
    if (field_length > length - at - 4) return false;
    if (tag == zip::kZip64Tag) {
      size_t field = at + 4;
      const size_t field_end = field + field_length;
      auto next = [&](uint64_t& value) {
        if (field_end - field < 8) return false;
        value = load_le64(extra + field);
        field += 8;
        return true;
      };
      uint64_t uncompressed = 0;
      if (uncompressed_marked && !next(uncompressed)) return false;
      if (compressed_marked && !next(compressed)) return false;
      if (local_marked && !next(local)) return false;
      return true;
    }
    at += 4 + size_t{field_length};
  }
  return !compressed_marked && !local_marked;
}

}  // namespace

Result<std::vector<ZipEntry>> read_zip(std::string_view input, const ReadLimits& limits) {
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const size_t size = input.size();
  if (size < zip::kEndSize) return reader_fault_error(ReaderFault::CorruptZip);

  // The end record nearest to the end of the input, searched down to offset 0.
  size_t end = size - zip::kEndSize;
  for (;;) {
    if (load_le32(p + end) == zip::kEndSignature) break;
    if (end == 0) return reader_fault_error(ReaderFault::CorruptZip);
    --end;
  }
  uint64_t count = load_le16(p + end + 10);
  uint64_t record = load_le32(p + end + 16);
  bool corrupt = false;
  if (read_zip64_end(p, size, end, count, record, corrupt) && corrupt) {
    return reader_fault_error(ReaderFault::CorruptZip);
  }

  std::vector<ZipEntry> entries;
  // Each record takes at least 46 bytes, so the input bounds what is reserved.
  entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, size / zip::kCentralSize)));
  std::string name_storage;
  EntryRanges ranges;
  const uint64_t package_limit = package_inflate_limit(limits, size);
  uint64_t total = 0;  // bytes of the entries read so far
  for (uint64_t i = 0; i < count; ++i) {
    if (!fits(size, record, zip::kCentralSize) || load_le32(p + record) != zip::kCentralSignature) {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    const uint16_t method = load_le16(p + record + 10);
    const uint32_t crc = load_le32(p + record + 16);
    uint64_t compressed = load_le32(p + record + 20);
    const bool uncompressed_marked = load_le32(p + record + 24) == zip::kMarker32;
    const uint16_t name_length = load_le16(p + record + 28);
    const uint16_t extra_length = load_le16(p + record + 30);
    const uint16_t comment_length = load_le16(p + record + 32);
    uint64_t local = load_le32(p + record + 42);
    if (!fits(size, record + zip::kCentralSize, name_length)) return reader_fault_error(ReaderFault::CorruptZip);
    const std::string_view raw_name(input.data() + record + zip::kCentralSize, name_length);
    if (compressed == zip::kMarker32 || local == zip::kMarker32) {
      const uint64_t extra = record + zip::kCentralSize + name_length;
      if (!fits(size, extra, extra_length) ||
          !read_zip64_extra(p + extra, extra_length, uncompressed_marked, compressed, local)) {
        return reader_fault_error(ReaderFault::CorruptZip);
      }
    }

    if (!fits(size, local, zip::kLocalSize) || load_le32(p + local) != zip::kLocalSignature) {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    const uint64_t data_offset = local + zip::kLocalSize + load_le16(p + local + 26) + load_le16(p + local + 28);
    if (!fits(size, data_offset, compressed)) return reader_fault_error(ReaderFault::CorruptZip);
    if (!ranges.add(local, data_offset + compressed)) return reader_fault_error(ReaderFault::CorruptZip);
    const auto* data = p + data_offset;

    ZipEntry entry;
    entry.name = std::string(utf8_lossy(raw_name, name_storage));
    // The entry may hold what its own ratio allows and what is left of the
    // package's budgets, the tightest of these being the one reported.
    const uint64_t absolute_left = left(limits.inflated_size, total);
    const uint64_t package_left = left(package_limit, total);
    if (method == 8) {
      const uint64_t own = entry_inflate_limit(limits, compressed);
      const uint64_t max_size = std::min({own, absolute_left, package_left});
      const size_t capacity = compressed < 0x800000 ? static_cast<size_t>(compressed) * 8 : size_t{0x4000000};
      switch (inflate(data, compressed, capacity, entry.data, max_size)) {
        case InflateOutcome::Ok: break;
        case InflateOutcome::Corrupt: return reader_fault_error(ReaderFault::CorruptDeflate);
        case InflateOutcome::TooLarge:
          if (max_size == own) return entry_ratio_exceeded(entry.name, limits.inflate_ratio);
          if (max_size == absolute_left) return inflated_size_exceeded(limits.inflated_size);
          return package_ratio_exceeded(limits.inflate_ratio);
      }
    } else if (method == 0) {
      if (compressed > absolute_left) return inflated_size_exceeded(limits.inflated_size);
      if (compressed > package_left) return package_ratio_exceeded(limits.inflate_ratio);
      entry.data.append(reinterpret_cast<const char*>(data), static_cast<size_t>(compressed));
    } else {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    if (limits.verify_crc && crc32(entry.data.data(), entry.data.size()) != crc) {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    total += entry.data.size();
    entries.push_back(std::move(entry));
    record += zip::kCentralSize + uint64_t{name_length} + extra_length + comment_length;
  }
  return entries;
}

EntryIndex::EntryIndex(const std::vector<ZipEntry>& entries) : entries_(entries), sorted_(entries.size()) {
  for (size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
  std::sort(sorted_.begin(), sorted_.end(), [&](size_t a, size_t b) {
    const int order = entries[a].name.compare(entries[b].name);
    return order != 0 ? order < 0 : a < b;
  });
}

const ZipEntry* EntryIndex::find(std::string_view name) const {
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                   [&](size_t i, std::string_view wanted) { return entries_[i].name < wanted; });
  if (it == sorted_.end() || entries_[*it].name != name) return nullptr;
  return &entries_[*it];
}

}  // namespace sorvo::reader
