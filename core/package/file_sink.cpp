/*
 * Writes to a path, opening the file lazily on the first write, write_from or close through
 * ready(), with every system call inside a BlockingScope on the sink's hooks. A regular file it
 * created is unlinked when close fails, or when the sink is discarded or destroyed while still
 * open; other kinds of path are left in place.
 */
#include "core/package/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/package/file_io.h"
#include "core/package/spool_file.h"

namespace sorvo {

FileSink::~FileSink() {
  if (fd_ >= 0) discard();
}

Status FileSink::open() {
  opened_ = true;
  BlockingScope unlocked(hooks_);
  do {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return make_io_error(path_, errno);
  struct stat st;
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  return {};
}

Status FileSink::ready() {
  if (fd_ >= 0) return {};
  // An open was already tried: it failed, or close finished. Opening again would truncate the path
  // with O_TRUNC.
  if (opened_) return make_io_error(path_, EBADF);
  return open();
}

Status FileSink::write(const char* data, size_t size) {
  SORVO_TRY(ready());
  BlockingScope unlocked(hooks_);
  if (!write_fully(fd_, data, size)) return make_io_error(path_, errno);
  return {};
}

Status FileSink::write_from(const SpoolFile& spool, uint64_t offset, uint64_t size) {
  SORVO_TRY(ready());
  {
    BlockingScope unlocked(hooks_);
    auto from = static_cast<off_t>(offset);
    while (size != 0) {
      const ssize_t n = ::copy_file_range(spool.fd(), &from, fd_, nullptr,
                                          static_cast<size_t>(std::min<uint64_t>(size, size_t{1} << 30)), 0);
      if (n > 0) {
        size -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // These results mean the kernel cannot copy between these descriptors, so the remaining
      // bytes go through memory.
      if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        break;  // not between these files: copy through memory
      }
      return make_io_error(path_, errno);
    }
    // `from` has moved past the copied bytes. For example, 5 MiB at offset 0 with 3 MiB copied
    // leaves offset 3 MiB and size 2 MiB for the fallback.
    offset = static_cast<uint64_t>(from);
  }
  return OutputSink::write_from(spool, offset, size);
}

Status FileSink::close() {
  SORVO_TRY(ready());
  BlockingScope unlocked(hooks_);
  const int fd = fd_;
  // Cleared before closing, so discard() never closes a descriptor number that may be reused.
  fd_ = -1;
  // The descriptor is gone whatever close() reports; a failure means the
  // bytes may not have reached the file.
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    if (regular_) ::unlink(path_.c_str());
    regular_ = false;
    return make_io_error(path_, error);
  }
  regular_ = false;  // complete: nothing to discard any more
  return {};
}

void FileSink::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (regular_) ::unlink(path_.c_str());
  regular_ = false;
}

}  // namespace sorvo
