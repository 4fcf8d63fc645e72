#include "core/package/file_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sorvo {

namespace {

// Larger transfers are split: Linux moves at most about 2 GiB per call.
constexpr size_t kMaxTransfer = size_t{1} << 30;

}  // namespace

bool write_fully(int fd, const char* data, size_t size) {
  while (size != 0) {
    const ssize_t n = ::write(fd, data, std::min(size, kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_fully(int fd, uint64_t offset, char* out, size_t size) {
  while (size != 0) {
    const ssize_t n = ::pread(fd, out, std::min(size, kMaxTransfer), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace sorvo
