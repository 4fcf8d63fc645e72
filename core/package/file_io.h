// Whole reads and writes on file descriptors: partial transfers are
// continued and interrupted calls repeated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvo {

// Writes all `size` bytes at the descriptor's position. False with errno set
// when a write fails.
bool write_fully(int fd, const char* data, size_t size);

// Reads `size` bytes from `offset`. False with errno set when a read fails
// (EIO when the file ends first).
bool read_fully(int fd, uint64_t offset, char* out, size_t size);

}  // namespace sorvo
