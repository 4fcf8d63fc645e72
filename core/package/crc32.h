#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvo {

// The ZIP (IEEE 802.3) CRC-32 of `size` bytes, continuing from `crc` (the CRC
// of the bytes before them, 0 for none). Uses carry-less multiplication where
// the processor has it, the portable path otherwise; both give the same value.
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

// The portable path alone: eight bytes at a time through lookup tables.
uint32_t crc32_portable(const void* data, size_t size, uint32_t crc = 0);

}  // namespace sorvo
