// A growable byte buffer that every renderer appends to.
//
// Large buffers (1 MiB and up) are mapped from the system directly and grow
// with mremap, so that their memory goes back to the system the moment they
// are released: the C library would keep freed heap blocks, and a package
// whose sheets are released one by one as it is stored would then still
// cost its size twice.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace sorvo {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        mapped_(std::exchange(o.mapped_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }

  void reserve(size_t capacity) {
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
  void grow(size_t extra) {
    size_t want = capacity_ < 256 ? 256 : capacity_ * 2;
    if (want - size_ < extra) want = size_ + extra;
    reallocate(want);
  }
  static constexpr size_t kMapThreshold = size_t{1} << 20;
  static constexpr size_t kPage = 4096;

  void reallocate(size_t capacity) {
    if (capacity < kMapThreshold && !mapped_) {
      void* p = std::realloc(data_, capacity);
      if (p == nullptr) std::abort();  // out of memory ends the process
      data_ = static_cast<char*>(p);
      capacity_ = capacity;
      return;
    }
    capacity = (capacity + kPage - 1) / kPage * kPage;
    void* p;
    if (mapped_) {
      p = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    } else {
      p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        if (size_ != 0) std::memcpy(p, data_, size_);
        std::free(data_);
      }
    }
    if (p == MAP_FAILED) std::abort();  // out of memory ends the process
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    mapped_ = true;
  }

  void release() {
    if (mapped_) munmap(data_, capacity_);
    else std::free(data_);
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace sorvo
