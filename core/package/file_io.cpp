#include "core/package/file_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sorvo {

namespace {

// Larger transfers are split: Linux moves at most about 2 GiB per call.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Calls `step(done, n)`, a read or write of at most n bytes starting `done`
// bytes in, until `size` bytes have moved; retried when a signal interrupts
// it. A call that moves nothing is an I/O fault (errno EIO).
template <class Step>
bool move_fully(size_t size, Step step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done, std::min(size - done, kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool write_fully(int fd, const char* data, size_t size) {
  return move_fully(size, [&](size_t done, size_t n) { return ::write(fd, data + done, n); });
}

bool read_fully(int fd, uint64_t offset, char* out, size_t size) {
  return move_fully(size, [&](size_t done, size_t n) {
    return ::pread(fd, out + done, n, static_cast<off_t>(offset + done));
  });
}

}  // namespace sorvo
