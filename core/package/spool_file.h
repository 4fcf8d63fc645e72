// A temporary file that holds the stored bytes of worksheets while a
// streamed package is being written, so that memory stays bounded however
// many rows arrive. It has no name: it goes away with its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/errors.h"
#include "core/package/output_sink.h"

namespace sorvo {

class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Creates the file in `directory` (unnamed where the file system allows,
  // otherwise named and removed at once). Fails with "Io".
  Status create(const std::string& directory, const BlockingHooks& hooks);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  const std::string& directory() const { return directory_; }

  // Appends `size` bytes. Fails with "Io".
  Status append(const char* data, size_t size);

  // Reads `size` bytes from `offset` into `out`. Fails with "Io".
  Status read(uint64_t offset, char* out, size_t size) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string directory_;
  BlockingHooks hooks_;
};

}  // namespace sorvo
