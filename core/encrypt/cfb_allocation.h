// The sector allocation of a compound file: how many FAT and DIFAT sectors a
// file needs, writing them, and checking the tables of a finished file.
//
// The FAT has one 32-bit entry per sector (the next sector of a chain, or a
// marker); it is itself stored in sectors, whose numbers the header lists
// (the first 109) and DIFAT sectors list beyond that, each with room for one
// entry less than a sector holds and the number of the next DIFAT sector
// in its last entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/errors.h"
#include "core/base/little_endian.h"

namespace sorvo::cfb {

inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSector = 0xFFFFFFFF;

inline constexpr size_t kHeaderSize = 512;
inline constexpr size_t kHeaderDifatEntries = 109;
// Header fields that hold the allocation.
inline constexpr size_t kNumFatAt = 0x2C;
inline constexpr size_t kFirstDifatAt = 0x44;
inline constexpr size_t kNumDifatAt = 0x48;
inline constexpr size_t kHeaderDifatAt = 0x4C;

// Byte offset of sector `index` (the header is sector -1).
inline uint64_t sector_offset(uint64_t index, size_t sector_size) { return (index + 1) * sector_size; }

struct AllocationSectors {
  uint64_t fat = 0;
  uint64_t difat = 0;
};

// The fewest FAT and DIFAT sectors that cover `data_sectors` sectors and
// themselves.
AllocationSectors plan_allocation(uint64_t data_sectors, size_t sector_size);

// Consecutive sectors chained in order, the last one ending the chain.
struct SectorRun {
  uint64_t first = 0;
  uint64_t count = 0;
};

// Writes the FAT (in the sectors right after the `data_sectors` sectors),
// the DIFAT after it and the header's allocation fields: every run a chain,
// the FAT and DIFAT sectors marked as such, every other entry free.
void write_allocation(char* file, size_t sector_size, uint64_t data_sectors, const AllocationSectors& tables,
                      std::span<const SectorRun> runs);

// Checks a finished file of `size` bytes: every FAT sector that the header
// and the DIFAT chain list is in the file and marked as one, every DIFAT
// sector too, and the FAT covers the file. Fails with "Encryption",
// "cfb: {detail}".
Status check_allocation(const char* file, size_t size, size_t sector_size);

}  // namespace sorvo::cfb
