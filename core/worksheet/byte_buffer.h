// A growable byte buffer that every renderer appends to.
#pragma once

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
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
  }
  ~ByteBuffer() { std::free(data_); }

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
  void reallocate(size_t capacity) {
    void* p = std::realloc(data_, capacity);
    if (p == nullptr) std::abort();  // out of memory ends the process
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace sorvo
