#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvo {

// The ZIP (IEEE 802.3) CRC-32, computed eight bytes at a time.
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

}  // namespace sorvo
