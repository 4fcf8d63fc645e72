// The package written to a file named by a path, front to back with POSIX
// calls. A write that fails leaves no half-written package: the file is
// removed (when it is a regular file; a device or pipe is left as it is).
#pragma once

#include <string>

#include "core/package/output_sink.h"

namespace sorvo {

class FileSink final : public OutputSink {
 public:
  // `hooks` are run around every call that may block.
  FileSink(std::string path, const BlockingHooks& hooks) : path_(std::move(path)), hooks_(hooks) {}
  // A file opened and never closed is discarded.
  ~FileSink() override;

  // Creates the file, or empties it when it exists; without this call the
  // first write does it. Fails with "Io".
  Status open();

  const std::string& path() const { return path_; }
  bool streams() const override { return true; }
  Status write(const char* data, size_t size) override;
  // Copies inside the kernel where it can (copy_file_range).
  Status write_from(const SpoolFile& spool, uint64_t offset, uint64_t size) override;
  Status close() override;
  void discard() override;

 private:
  Status ready();

  std::string path_;
  BlockingHooks hooks_;
  int fd_ = -1;
  bool opened_ = false;
  bool regular_ = false;
};

}  // namespace sorvo
