/*
 * Sizes, writes and checks the allocation tables of a compound file held in one buffer.
 * plan_allocation counts the FAT and DIFAT sectors that a number of data sectors needs.
 * write_allocation writes those tables right after the data sectors, chains each run, and lists
 * the FAT sectors in the header and the DIFAT. check_allocation reads those lists back and tests
 * them against the file.
 */
#include "core/encrypt/cfb_allocation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace sorvo::cfb {

namespace {

SorvoXlsxError layout_error(const std::string& detail) {
  return make_error(ErrorCode::Encryption, "cfb: " + detail);
}

// Each DIFAT sector lists sector_size / 4 - 1 FAT sectors, and its last entry links to the next
// one. The FAT sectors beyond what the header holds are divided by that number, rounding up.
uint64_t difat_sectors_for(uint64_t fat_sectors, size_t sector_size) {
  if (fat_sectors <= kHeaderDifatEntries) return 0;
  const uint64_t per_sector = sector_size / 4 - 1;
  return (fat_sectors - kHeaderDifatEntries + per_sector - 1) / per_sector;
}

}  // namespace

// Starts from ceil(data / (entries - 1)) and adds FAT sectors until they describe the data plus
// the FAT and DIFAT sectors themselves. Example: with 512-byte sectors (128 entries) and 1000 data
// sectors, 1126 / 127 gives 8 FAT sectors, and 8 × 128 = 1024 covers 1008 when no DIFAT sector is
// needed.
AllocationSectors plan_allocation(uint64_t data_sectors, size_t sector_size) {
  const uint64_t entries = sector_size / 4;
  AllocationSectors t;
  t.fat = (data_sectors + entries - 2) / (entries - 1);
  for (;;) {
    t.difat = difat_sectors_for(t.fat, sector_size);
    if (t.fat * entries >= data_sectors + t.fat + t.difat) return t;
    ++t.fat;
  }
}

void write_allocation(char* file, size_t sector_size, uint64_t data_sectors, const AllocationSectors& tables,
                      std::span<const SectorRun> runs) {
  const uint64_t entries_per_sector = sector_size / 4;
  const uint64_t first_fat = data_sectors;
  const uint64_t first_difat = first_fat + tables.fat;
  char* fat = file + sector_offset(first_fat, sector_size);
  // Every entry free, then the chains and the markers over it.
  std::memset(fat, 0xFF, tables.fat * sector_size);
  // Each run becomes a chain s → s + 1, and its last sector ends the chain.
  for (const SectorRun& run : runs) {
    for (uint64_t i = 0; i < run.count; ++i) {
      const uint64_t s = run.first + i;
      store_le32(fat + 4 * s, i + 1 < run.count ? static_cast<uint32_t>(s + 1) : kEndOfChain);
    }
  }
  for (uint64_t i = 0; i < tables.fat; ++i) store_le32(fat + 4 * (first_fat + i), kFatSector);
  for (uint64_t i = 0; i < tables.difat; ++i) store_le32(fat + 4 * (first_difat + i), kDifatSector);

  // The header lists the first FAT sectors, the DIFAT sectors the rest.
  store_le32(file + kNumFatAt, static_cast<uint32_t>(tables.fat));
  store_le32(file + kFirstDifatAt, tables.difat != 0 ? static_cast<uint32_t>(first_difat) : kEndOfChain);
  store_le32(file + kNumDifatAt, static_cast<uint32_t>(tables.difat));
  uint64_t listed = 0;
  // listed carries on across the header and every DIFAT sector, so the FAT sectors are named in
  // order, and slots left over are marked free.
  for (size_t i = 0; i < kHeaderDifatEntries; ++i, ++listed) {
    store_le32(file + kHeaderDifatAt + 4 * i,
               listed < tables.fat ? static_cast<uint32_t>(first_fat + listed) : kFreeSector);
  }
  for (uint64_t d = 0; d < tables.difat; ++d) {
    char* sector = file + sector_offset(first_difat + d, sector_size);
    for (uint64_t i = 0; i + 1 < entries_per_sector; ++i, ++listed) {
      store_le32(sector + 4 * i, listed < tables.fat ? static_cast<uint32_t>(first_fat + listed) : kFreeSector);
    }
    // The reserved last slot links the DIFAT sectors into a chain that ends in kEndOfChain.
    store_le32(sector + sector_size - 4,
               d + 1 < tables.difat ? static_cast<uint32_t>(first_difat + d + 1) : kEndOfChain);
  }
}

Status check_allocation(const char* file, size_t size, size_t sector_size) {
  if (size < 2 * sector_size || size % sector_size != 0) return layout_error("the file is not whole sectors");
  const uint64_t sectors = size / sector_size - 1;
  const size_t entries_per_sector = sector_size / 4;
  const uint64_t fat_count = load_le32(file + kNumFatAt);
  const uint64_t difat_count = load_le32(file + kNumDifatAt);
  std::vector<uint32_t> fat, difat;
  // The reservation is capped by the sector count, so a bogus count in the header cannot ask for a
  // huge vector.
  fat.reserve(static_cast<size_t>(std::min<uint64_t>(fat_count, sectors)));
  for (size_t i = 0; i < kHeaderDifatEntries && fat.size() < fat_count; ++i) {
    fat.push_back(load_le32(file + kHeaderDifatAt + 4 * i));
  }
  uint32_t next = load_le32(file + kFirstDifatAt);
  for (uint64_t d = 0; d < difat_count; ++d) {
    if (next >= sectors) return layout_error("DIFAT sector " + std::to_string(next) + " lies beyond the file");
    difat.push_back(next);
    const char* p = file + sector_offset(next, sector_size);
    for (size_t i = 0; i + 1 < entries_per_sector && fat.size() < fat_count; ++i) fat.push_back(load_le32(p + 4 * i));
    next = load_le32(p + sector_size - 4);
  }
  if (fat.size() != fat_count || fat.empty()) return layout_error("the FAT sector list is incomplete");
  for (uint32_t s : fat) {
    if (s >= sectors) return layout_error("FAT sector " + std::to_string(s) + " lies beyond the file");
  }
  // Each FAT sector describes entries_per_sector sectors, so together they must reach every sector
  // of the file.
  if (sectors > uint64_t{fat.size()} * entries_per_sector) return layout_error("the FAT does not cover the file");
  // The checks above keep this in range: every index passed is below sectors, so index /
  // entries_per_sector names a listed FAT sector.
  auto entry = [&](uint32_t index) -> uint32_t {
    const uint64_t holder = fat[index / entries_per_sector];
    return load_le32(file + sector_offset(holder, sector_size) + 4 * (index % entries_per_sector));
  };
  for (uint32_t s : fat) {
    if (entry(s) != kFatSector) return layout_error("FAT sector " + std::to_string(s) + " is not marked as one");
  }
  for (uint32_t s : difat) {
    if (entry(s) != kDifatSector) return layout_error("DIFAT sector " + std::to_string(s) + " is not marked as one");
  }
  return {};
}

}  // namespace sorvo::cfb
