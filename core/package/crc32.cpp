#include "core/package/crc32.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SORVO_CRC_CLMUL 1
#endif

namespace sorvo {

namespace {

struct Crc32Tables {
  uint32_t t[8][256];
  Crc32Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
  }
};

// Built once, on first use; a function-local static is initialised thread-safely.
const Crc32Tables& tables() {
  static const Crc32Tables instance;
  return instance;
}

// Slicing-by-8 over the running (complemented) register.
uint32_t update_tables(uint32_t state, const unsigned char* p, size_t size) {
  const auto& t = tables().t;
  while (size >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= state;  // little-endian hosts only, as are all supported targets
    state = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) state = t[0][(state ^ *p++) & 0xFF] ^ (state >> 8);
  return state;
}

#ifdef SORVO_CRC_CLMUL

#define SORVO_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

SORVO_CLMUL_TARGET inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x carried forward by the distance that k stands for, plus the data there.
SORVO_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// Folding with carry-less multiplication: four 128-bit lanes are carried
// 64 bytes forward at a time (multiplied by x^(512±32) mod P), folded into one,
// then reduced to 32 bits (Barrett). The constants are those powers of x
// modulo the reflected polynomial. Needs size >= 64 and a multiple of 16.
SORVO_CLMUL_TARGET uint32_t update_clmul(uint32_t state, const unsigned char* p, size_t size) {
  const __m128i by64 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
  const __m128i by16 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);

  __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = load16(p + 16);
  __m128i x2 = load16(p + 32);
  __m128i x3 = load16(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x0 = fold(x0, by64, load16(p));
    x1 = fold(x1, by64, load16(p + 16));
    x2 = fold(x2, by64, load16(p + 32));
    x3 = fold(x3, by64, load16(p + 48));
    p += 64;
    size -= 64;
  }
  x0 = fold(x0, by16, x1);
  x0 = fold(x0, by16, x2);
  x0 = fold(x0, by16, x3);
  while (size >= 16) {
    x0 = fold(x0, by16, load16(p));
    p += 16;
    size -= 16;
  }

  // 128 bits to 64, then 64 to 32.
  const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, by16, 0x10), _mm_srli_si128(x0, 8));
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), _mm_set_epi64x(0, 0x163CD6124), 0x00),
                     _mm_srli_si128(x0, 4));
  // Barrett reduction by the polynomial (low) and its quotient constant (high).
  const __m128i barrett = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

bool has_clmul() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}

#endif

}  // namespace

uint32_t crc32_portable(const void* data, size_t size, uint32_t crc) {
  return ~update_tables(~crc, static_cast<const unsigned char*>(data), size);
}

uint32_t crc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t state = ~crc;
#ifdef SORVO_CRC_CLMUL
  if (size >= 64 && has_clmul()) {
    const size_t folded = size & ~size_t{15};
    state = update_clmul(state, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return ~update_tables(state, p, size);
}

}  // namespace sorvo
