#include "core/parse/unzip.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/package/crc32.h"
#include "core/parse/inflate.h"
#include "core/parse/utf8.h"

namespace sorvo::reader {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

// Reads at `offset`, which the caller has checked lies inside the input.
uint16_t u16(const unsigned char* p, size_t offset) {
  return static_cast<uint16_t>(p[offset] | p[offset + 1] << 8);
}
uint32_t u32(const unsigned char* p, size_t offset) {
  return static_cast<uint32_t>(p[offset]) | static_cast<uint32_t>(p[offset + 1]) << 8 |
         static_cast<uint32_t>(p[offset + 2]) << 16 | static_cast<uint32_t>(p[offset + 3]) << 24;
}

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

}  // namespace

Result<std::vector<ZipEntry>> read_zip(std::string_view input, const ReadLimits& limits) {
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const size_t size = input.size();
  if (size < kEndSize) return reader_fault_error(ReaderFault::CorruptZip);

  // The end record nearest to the end of the input, searched down to offset 0.
  size_t end = size - kEndSize;
  for (;;) {
    if (u32(p, end) == kEndSignature) break;
    if (end == 0) return reader_fault_error(ReaderFault::CorruptZip);
    --end;
  }
  const uint16_t count = u16(p, end + 10);
  uint64_t record = u32(p, end + 16);

  std::vector<ZipEntry> entries;
  // Each record takes at least 46 bytes, so the input bounds what is reserved.
  entries.reserve(std::min<size_t>(count, size / kCentralSize));
  std::string name_storage;
  EntryRanges ranges;
  const uint64_t package_limit = package_inflate_limit(limits, size);
  uint64_t total = 0;  // bytes of the entries read so far
  for (uint32_t i = 0; i < count; ++i) {
    if (!fits(size, record, kCentralSize) || u32(p, record) != kCentralSignature) {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    const uint16_t method = u16(p, record + 10);
    const uint32_t crc = u32(p, record + 16);
    const uint32_t compressed = u32(p, record + 20);
    const uint16_t name_length = u16(p, record + 28);
    const uint16_t extra_length = u16(p, record + 30);
    const uint16_t comment_length = u16(p, record + 32);
    const uint32_t local = u32(p, record + 42);
    if (!fits(size, record + kCentralSize, name_length)) return reader_fault_error(ReaderFault::CorruptZip);
    const std::string_view raw_name(input.data() + record + kCentralSize, name_length);

    if (!fits(size, local, kLocalSize) || u32(p, local) != kLocalSignature) {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    const uint64_t data_offset = uint64_t{local} + kLocalSize + u16(p, local + 26) + u16(p, local + 28);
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
      const size_t capacity = compressed < 0x800000 ? size_t{compressed} * 8 : size_t{0x4000000};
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
      entry.data.append(reinterpret_cast<const char*>(data), compressed);
    } else {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    if (limits.verify_crc && crc32(entry.data.data(), entry.data.size()) != crc) {
      return reader_fault_error(ReaderFault::CorruptZip);
    }
    total += entry.data.size();
    entries.push_back(std::move(entry));
    record += kCentralSize + uint64_t{name_length} + extra_length + comment_length;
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
