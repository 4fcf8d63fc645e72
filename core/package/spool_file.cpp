/*
 * Creates an unnamed temporary file for spooled bytes, appends to it, counting its size, and reads
 * back from any offset; I/O errors name the directory.
 */
#include "core/package/spool_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/package/file_io.h"

namespace sorvo {

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status SpoolFile::create(const std::string& directory, const BlockingHooks& hooks) {
  directory_ = directory.empty() ? std::string(".") : directory;
  hooks_ = hooks;
  BlockingScope unlocked(hooks_);
  fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return {};
  const int unnamed_error = errno;
  // Only these errors mean that unnamed files are not available here; any other, such as a missing
  // directory, fails at once.
  if (unnamed_error != EOPNOTSUPP && unnamed_error != EISDIR && unnamed_error != EINVAL) {
    return make_io_error(directory_, unnamed_error);
  }
  // File systems without unnamed files: a named one, removed at once.
  std::string pattern = directory_ + "/.sorvo-xlsx-spool-XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return make_io_error(directory_, errno);
  if (::unlink(name.data()) != 0) {
    const int error = errno;
    ::close(fd_);
    // Reset so that is_open() reports false and the destructor does not close the descriptor
    // again.
    fd_ = -1;
    return make_io_error(name.data(), error);
  }
  return {};
}

Status SpoolFile::append(const char* data, size_t size) {
  if (!write_fully(fd_, data, size)) return make_io_error(directory_, errno);
  // The size grows only after every byte has been written.
  size_ += size;
  return {};
}

Status SpoolFile::read(uint64_t offset, char* out, size_t size) const {
  if (!read_fully(fd_, offset, out, size)) return make_io_error(directory_, errno);
  return {};
}

}  // namespace sorvo
