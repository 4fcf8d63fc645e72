#include "core/encrypt/cfb_allocation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sorvo {

namespace {

// The sector size at which libgsf lists a FAT sector it does not write.
constexpr size_t kMiscountedSectorSize = 4096;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kNumFatAt = 0x2C;
constexpr size_t kFirstDifatAt = 0x44;
constexpr size_t kNumDifatAt = 0x48;
constexpr size_t kHeaderDifatAt = 0x4C;

constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;

uint32_t get32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// Byte offset of sector `index` (the header is sector -1).
uint64_t sector_at(uint64_t index, size_t sector_size) { return (index + 1) * sector_size; }

SorvoXlsxError layout_error(const std::string& detail) {
  return make_error(ErrorCode::Encryption, "cfb: " + detail);
}

// Every FAT sector listed in the header and the DIFAT chain exists and is
// marked as a FAT sector; every DIFAT sector exists and is marked as one.
Status check_allocation(const char* file, uint64_t sectors, size_t sector_size) {
  const size_t entries_per_sector = sector_size / 4;
  const uint64_t fat_count = get32(file + kNumFatAt);
  const uint64_t difat_count = get32(file + kNumDifatAt);
  std::vector<uint32_t> fat, difat;
  fat.reserve(static_cast<size_t>(std::min<uint64_t>(fat_count, sectors)));
  for (size_t i = 0; i < kHeaderDifatEntries && fat.size() < fat_count; ++i) {
    fat.push_back(get32(file + kHeaderDifatAt + 4 * i));
  }
  uint32_t next = get32(file + kFirstDifatAt);
  for (uint64_t d = 0; d < difat_count; ++d) {
    if (next >= sectors) return layout_error("DIFAT sector " + std::to_string(next) + " lies beyond the file");
    difat.push_back(next);
    const char* p = file + sector_at(next, sector_size);
    for (size_t i = 0; i + 1 < entries_per_sector && fat.size() < fat_count; ++i) fat.push_back(get32(p + 4 * i));
    next = get32(p + sector_size - 4);
  }
  if (fat.size() != fat_count || fat.empty()) return layout_error("the FAT sector list is incomplete");
  auto entry = [&](uint32_t index) -> uint64_t {
    const uint64_t holder = fat[index / entries_per_sector];
    return get32(file + sector_at(holder, sector_size) + 4 * (index % entries_per_sector));
  };
  for (uint32_t s : fat) {
    if (s >= sectors) return layout_error("FAT sector " + std::to_string(s) + " lies beyond the file");
  }
  if (sectors > uint64_t{fat.size()} * entries_per_sector) return layout_error("the FAT does not cover the file");
  for (uint32_t s : fat) {
    if (entry(s) != kFatSect) return layout_error("FAT sector " + std::to_string(s) + " is not marked as one");
  }
  for (uint32_t s : difat) {
    if (entry(s) != kDifSect) return layout_error("DIFAT sector " + std::to_string(s) + " is not marked as one");
  }
  return {};
}

}  // namespace

bool lists_missing_fat_sector(const char* header, uint64_t sectors) {
  const uint64_t fat_count = get32(header + kNumFatAt);
  const uint64_t first_fat = get32(header + kHeaderDifatAt);
  const uint64_t first_difat = get32(header + kFirstDifatAt);
  const uint64_t difat_count = get32(header + kNumDifatAt);
  // libgsf puts the FAT sectors in one run, with the DIFAT sectors right
  // after what it wrote of the FAT. One sector short: the last listed FAT
  // sector is where the file ends, or where the DIFAT sectors begin.
  if (fat_count == 0) return false;
  const uint64_t last_fat = first_fat + fat_count - 1;
  if (difat_count == 0) return last_fat == sectors;
  return first_difat == last_fat && first_difat + difat_count == sectors;
}

Status complete_allocation(char* file, size_t& size, size_t capacity, size_t sector_size) {
  if (size < 2 * sector_size || size % sector_size != 0) return layout_error("the file is not whole sectors");
  if (sector_size == kMiscountedSectorSize && lists_missing_fat_sector(file, size / sector_size - 1)) {
    if (capacity - size < sector_size) return layout_error("no room for the missing FAT sector");
    const uint64_t last_fat = get32(file + kHeaderDifatAt) + uint64_t{get32(file + kNumFatAt)} - 1;
    const uint64_t first_difat = get32(file + kFirstDifatAt);
    const uint64_t difat_count = get32(file + kNumDifatAt);
    const auto split = static_cast<size_t>(sector_at(last_fat, sector_size));
    std::memmove(file + split + sector_size, file + split, size - split);
    std::memset(file + split, 0xFF, sector_size);  // every entry FREESECT
    size += sector_size;
    if (difat_count != 0) {
      put32(file + kFirstDifatAt, static_cast<uint32_t>(first_difat + 1));
      for (uint64_t d = 0; d < difat_count; ++d) {
        char* next = file + sector_at(first_difat + 1 + d, sector_size) + sector_size - 4;
        if (get32(next) != kEndOfChain) put32(next, get32(next) + 1);
      }
    }
  }
  return check_allocation(file, size / sector_size - 1, sector_size);
}

}  // namespace sorvo
