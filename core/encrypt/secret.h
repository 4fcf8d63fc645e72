// Memory for passwords and key material: wiped when it is released, on every
// path, so no secret outlives the write that needed it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sorvo {

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void wipe_memory(void* data, size_t size);

// Key material of a fixed size, living on the stack.
template <size_t N>
class SecretBlock {
 public:
  SecretBlock() = default;
  SecretBlock(const SecretBlock&) = delete;
  SecretBlock& operator=(const SecretBlock&) = delete;
  ~SecretBlock() { wipe_memory(bytes_, N); }

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }
  static constexpr size_t size() { return N; }

 private:
  unsigned char bytes_[N] = {};
};

// A heap array whose length is fixed when it is made; zero-filled.
template <class T>
class SecretArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SecretArray() = default;
  explicit SecretArray(size_t count) : data_(count != 0 ? new T[count]() : nullptr), count_(count) {}
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& o) noexcept : data_(std::move(o.data_)), count_(std::exchange(o.count_, 0)) {}
  SecretArray& operator=(SecretArray&& o) noexcept {
    if (this != &o) {
      wipe();
      data_ = std::move(o.data_);
      count_ = std::exchange(o.count_, 0);
    }
    return *this;
  }
  ~SecretArray() { wipe(); }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return count_; }

 private:
  void wipe() {
    if (data_) wipe_memory(data_.get(), count_ * sizeof(T));
  }

  std::unique_ptr<T[]> data_;
  size_t count_ = 0;
};

// A text that is wiped when released: the password of a write. Copies are
// deep and wipe themselves too; a move leaves nothing behind.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : chars_(text.size()) {
    for (size_t i = 0; i < text.size(); ++i) chars_.data()[i] = text[i];
  }
  SecretString(const SecretString& o) : SecretString(o.view()) {}
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(const SecretString& o) {
    if (this != &o) *this = SecretString(o);
    return *this;
  }
  SecretString& operator=(SecretString&&) noexcept = default;

  std::string_view view() const { return {chars_.data(), chars_.size()}; }
  operator std::string_view() const { return view(); }
  bool empty() const { return chars_.size() == 0; }
  size_t size() const { return chars_.size(); }

 private:
  SecretArray<char> chars_;
};

}  // namespace sorvo
