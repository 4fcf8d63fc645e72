// The allocation tables of a finished compound file with 4096-byte sectors.
//
// libgsf (1.14.50, and its current sources alike) counts the sectors of the sector allocation
// table (FAT) as if the file header took 512 bytes; with 4096-byte sectors
// the header takes a whole sector, so for many file sizes it lists one FAT
// sector more than it writes. Readers then find the last FAT sector missing
// (or, beyond 109 FAT sectors, a DIFAT sector in its place).
#pragma once

#include "core/pipeline/errors.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// When `file` lists exactly one FAT sector more than it holds, puts the
// missing sector in its place (all entries free), moving the DIFAT sectors
// after it up by one. Then checks that every FAT and DIFAT sector the header
// lists is in the file and marked as such. Fails with "Encryption",
// "cfb: {detail}".
Status complete_allocation(ByteBuffer& file);

}  // namespace sorvo
