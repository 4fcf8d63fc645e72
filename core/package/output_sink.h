// Where a finished package goes: memory of its exact size (the package is
// written in place), or a stream that takes it front to back (a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"

namespace sorvo {

class SpoolFile;

// How a host lets its other threads run while the engine blocks on file I/O
// or waits for its compression threads: `release` before, `reacquire` with
// its token after. Unset, nothing is called.
struct BlockingHooks {
  void* (*release)() = nullptr;
  void (*reacquire)(void* token) = nullptr;
};

// Releases on construction and reacquires on destruction, when hooks are set.
class BlockingScope {
 public:
  explicit BlockingScope(const BlockingHooks& hooks)
      : hooks_(hooks), token_(hooks.release != nullptr ? hooks.release() : nullptr) {}
  ~BlockingScope() {
    if (hooks_.reacquire != nullptr) hooks_.reacquire(token_);
  }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  const BlockingHooks& hooks_;
  void* token_;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // True when the sink takes the package through write(), front to back;
  // false when it takes it into memory from allocate().
  virtual bool streams() const { return false; }

  // Memory for the whole output, exactly `size` bytes, or nullptr when it
  // cannot be had (the sink keeps its own record of why).
  virtual char* allocate(size_t size) { return nullptr; }

  // Appends `size` bytes to a stream.
  virtual Status write(const char* data, size_t size);

  // Appends `size` bytes of `spool` from `offset`. By default they are read
  // back in pieces and written.
  virtual Status write_from(const SpoolFile& spool, uint64_t offset, uint64_t size);

  // Completes a stream: everything is written where it belongs.
  virtual Status close() { return {}; }

  // After a failed write: removes what was written, where the sink can.
  virtual void discard() {}

  // Told when a write has read all of its caller's input: what follows
  // (rendering, packaging, encryption) reads none of it. May come more than once.
  virtual void input_read() {}
};

// A sink that keeps the bytes in a std::string.
class StringSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    bytes.resize(size);
    return bytes.data();
  }
  std::string bytes;
};

// A sink that keeps the bytes in a ByteBuffer.
class BufferSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    bytes.clear();
    bytes.reserve(size);
    bytes.advance(size);
    return bytes.data();
  }
  ByteBuffer bytes;
};

}  // namespace sorvo
