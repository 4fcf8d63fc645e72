// The fields of a record, each key written next to the way its value is read.
//
// A record reader lists its fields as `field("key", read)` or
// `required_field("key", read)`, in the record's order: the array form of a
// record reads them by position, and fault messages name them in that order.
// Keys are literals whose length is known at compile time, so matching a key
// compares a few bytes in registers instead of calling memcmp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvo {

// Compares a key with a literal; the fixed length lets the compiler compare
// in registers instead of calling memcmp.
template <size_t N>
inline bool key_is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && __builtin_memcmp(key.data(), literal, N - 1) == 0;
}

// One field: its key (N - 1 bytes) and `read`, called as read(value).
template <size_t N, bool Required, class Read>
struct FieldRule {
  static constexpr bool kRequired = Required;
  const char (&key)[N];
  Read read;

  bool matches(std::string_view k) const { return key_is(k, key); }
  std::string_view name() const { return std::string_view(key, N - 1); }
};

template <size_t N, class Read>
FieldRule<N, false, Read> field(const char (&key)[N], Read read) {
  return {key, read};
}

template <size_t N, class Read>
FieldRule<N, true, Read> required_field(const char (&key)[N], Read read) {
  return {key, read};
}

// Bit i set: the i-th of `Rules` is required.
template <class... Rules>
constexpr uint32_t required_fields() {
  static_assert(sizeof...(Rules) <= 32, "a record has at most 32 fields");
  uint32_t mask = 0;
  uint32_t bit = 1;
  ((mask |= Rules::kRequired ? bit : 0, bit <<= 1), ...);
  return mask;
}

// One spelling of an enumeration and the value it stands for.
template <class E>
struct Spelling {
  std::string_view text;
  E value;
};

}  // namespace sorvo
