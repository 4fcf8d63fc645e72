// The allocation tables of a finished compound file.
//
// With 4096-byte sectors libgsf (1.14.50, and its current sources alike)
// counts the sectors of the sector allocation table (FAT) as if the file
// header took 512 bytes; there the header takes a whole sector, so for many
// file sizes it lists one FAT sector more than it writes. Readers then find
// the last FAT sector missing (or, beyond 109 FAT sectors, a DIFAT sector in
// its place). With 512-byte sectors the header is one sector and the count
// is right.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pipeline/errors.h"

namespace sorvo {

// Whether a file of `sectors` sectors (after the header) whose header is
// `header` (its first 512 bytes) lists exactly one FAT sector more than it
// holds.
bool lists_missing_fat_sector(const char* header, uint64_t sectors);

// `file` holds a compound file of `size` bytes with `sector_size`-byte
// sectors, in room for `capacity`. With 4096-byte sectors, when it lists one
// FAT sector more than it holds, puts the missing sector in its place (all
// entries free) and moves the DIFAT sectors after it up by one; `size` grows
// by a sector. Then checks that every FAT and DIFAT sector the header lists
// is in the file and marked as such, and that the FAT covers the file. Fails
// with "Encryption", "cfb: {detail}".
Status complete_allocation(char* file, size_t& size, size_t capacity, size_t sector_size);

}  // namespace sorvo
