// A growable byte buffer that every renderer appends to.
//
// Large buffers (1 MiB and up) are mapped from the system directly and grow
// with mremap, so that their memory goes back to the system the moment they
// are released: the C library would keep freed heap blocks, and a package
// whose sheets are released one by one as it is stored would then still
// cost its size twice. Mappings of 2 MiB and more are aligned to 2 MiB and
// advised huge pages (see huge_pages.h).
//
// Growth that the system cannot serve throws std::bad_alloc, as the standard
// containers do, and leaves the buffer as it was; the engine's entry points
// turn it into an out-of-memory error. The appending paths themselves carry
// no check beyond the room test they always had.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "core/base/huge_pages.h"

namespace sorvo {

// Thrown by a ByteBuffer that would grow past its size limit.
struct SizeLimitExceeded : std::exception {
  const char* what() const noexcept override { return "size limit exceeded"; }
};

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        limit_(std::exchange(o.limit_, kNoLimit)),
        mapped_(std::exchange(o.mapped_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      limit_ = std::exchange(o.limit_, kNoLimit);
      mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }

  // Growth past `limit` bytes in all throws SizeLimitExceeded instead, and
  // the buffer never takes more room than the limit. No limit by default.
  void set_size_limit(size_t limit) { limit_ = limit; }

  void reserve(size_t capacity) {
    if (capacity > limit_) capacity = limit_;
    if (capacity > capacity_) reallocate(capacity);
  }
  // Makes room for `extra` more bytes, growing geometrically.
  void ensure(size_t extra) {
    if (capacity_ - size_ < extra) grow(extra);
  }

  void append(const char* p, size_t n) {
    ensure(n);
    if (n != 0) std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  template <size_t N>
  void lit(const char (&s)[N]) {
    append(s, N - 1);
  }
  void push(char c) {
    ensure(1);
    data_[size_++] = c;
  }

  // Direct writes: call ensure() first, write at tail(), then advance().
  char* tail() { return data_ + size_; }
  void advance(size_t n) { size_ += n; }
  template <size_t N>
  void lit_unchecked(const char (&s)[N]) {
    std::memcpy(data_ + size_, s, N - 1);
    size_ += N - 1;
  }

  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  void clear() { size_ = 0; }

 private:
  static constexpr size_t kNoLimit = SIZE_MAX;
  // Beyond this no request can be met, and rounding it up could overflow.
  static constexpr size_t kLargest = SIZE_MAX / 4;

  [[gnu::cold]] [[gnu::noinline]] void grow(size_t extra) {
    if (extra > kLargest - size_) throw std::bad_alloc();
    if (size_ + extra > limit_) throw SizeLimitExceeded();
    size_t want = capacity_ < 256 ? 256 : capacity_ * 2;
    if (want - size_ < extra) want = size_ + extra;
    if (want > limit_) want = limit_;
    reallocate(want);
  }
  static constexpr size_t kMapThreshold = size_t{1} << 20;
  static constexpr size_t kPage = 4096;

  // On failure throws std::bad_alloc with the buffer unchanged.
  void reallocate(size_t capacity) {
    if (capacity > kLargest) throw std::bad_alloc();
    if (capacity < kMapThreshold && !mapped_) {
      void* p = std::realloc(data_, capacity);
      if (p == nullptr) throw std::bad_alloc();
      data_ = static_cast<char*>(p);
      capacity_ = capacity;
      return;
    }
    const bool huge = capacity >= kHugePage;
    const size_t unit = huge ? kHugePage : kPage;
    capacity = (capacity + unit - 1) / unit * unit;
    char* p = map_region(capacity, huge);
    if (p == nullptr) throw std::bad_alloc();
    if (mapped_) {
      // Move the written pages into the new region instead of copying them.
      // The unused tail goes first, so no other mapping can take its place
      // between the move and the unmapping.
      const size_t used = (size_ + kPage - 1) / kPage * kPage;
      if (capacity_ > used) munmap(data_ + used, capacity_ - used);
      if (used != 0 &&
          mremap(data_, used, used, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
        std::memcpy(p, data_, size_);
        munmap(data_, used);
      }
    } else {
      if (size_ != 0) std::memcpy(p, data_, size_);
      std::free(data_);
    }
    data_ = p;
    capacity_ = capacity;
    mapped_ = true;
  }

  // A fresh private mapping of `capacity` bytes; with `huge`, aligned to
  // 2 MiB and advised huge pages. nullptr when the system has no memory.
  static char* map_region(size_t capacity, bool huge) {
    const size_t slack = huge ? kHugePage : 0;
    void* raw = mmap(nullptr, capacity + slack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(raw);
    if (!huge) return base;
    char* aligned = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1));
    if (aligned != base) munmap(base, static_cast<size_t>(aligned - base));
    const size_t after = slack - static_cast<size_t>(aligned - base);
    if (after != 0) munmap(aligned + capacity, after);
    madvise(aligned, capacity, MADV_HUGEPAGE);
    return aligned;
  }

  void release() {
    if (mapped_) munmap(data_, capacity_);
    else std::free(data_);
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t limit_ = kNoLimit;
  bool mapped_ = false;
};

}  // namespace sorvo
