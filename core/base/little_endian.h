// Little-endian integers in byte arrays: the fields of ZIP records and of the
// compound file, the block numbers hashed by the encryption, the DEFLATE
// decoder's bit buffer.
//
// The pointers may be to char, unsigned char or uint8_t, unaligned. On a
// little-endian host each call is one load or store.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sorvo {

template <class Byte>
concept ByteType = sizeof(Byte) == 1 && std::is_integral_v<Byte>;

template <std::unsigned_integral T, ByteType Byte>
inline T load_le(const Byte* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = sizeof v; i-- > 0;) v = static_cast<T>(v << 8 | static_cast<unsigned char>(p[i]));
  }
  return v;
}

// Writes `v` at `p` and returns the byte after it.
template <std::unsigned_integral T, ByteType Byte>
inline Byte* store_le(Byte* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<Byte>(v >> (8 * i));
  }
  return p + sizeof v;
}

template <ByteType Byte>
inline uint16_t load_le16(const Byte* p) { return load_le<uint16_t>(p); }
template <ByteType Byte>
inline uint32_t load_le32(const Byte* p) { return load_le<uint32_t>(p); }
template <ByteType Byte>
inline uint64_t load_le64(const Byte* p) { return load_le<uint64_t>(p); }

template <ByteType Byte>
inline Byte* store_le16(Byte* p, uint16_t v) { return store_le(p, v); }
template <ByteType Byte>
inline Byte* store_le32(Byte* p, uint32_t v) { return store_le(p, v); }
template <ByteType Byte>
inline Byte* store_le64(Byte* p, uint64_t v) { return store_le(p, v); }

}  // namespace sorvo
