/*
 * Repairs untrusted bytes into valid UTF-8 and encodes code points as UTF-8. utf8_lossy first runs
 * valid_prefix, which skips ASCII eight bytes at a time. When the whole input is valid, it returns
 * the input view with no copy. Otherwise it copies the valid prefix into `storage` and then
 * repairs the rest, so the result may point into `storage`. Both passes rely on sequence_length to
 * decide how many bytes are valid or must be replaced.
 */
#include "core/parse/utf8.h"

#include <cstdint>
#include <cstring>

namespace sorvo::reader {

namespace {

// Length of the valid sequence at s[i], or 0 with `bad` set to the length of
// the maximal invalid subpart to replace (at least 1).
size_t sequence_length(const unsigned char* s, size_t n, size_t i, size_t& bad) {
  const unsigned char b = s[i];
  size_t len = 0;
  // The second-byte bounds narrow for E0 and F0 to reject overlong forms, for ED to reject
  // surrogates, and for F4 to stay at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const size_t j = i + k;
    const unsigned char lower = k == 1 ? lo : 0x80;
    const unsigned char upper = k == 1 ? hi : 0xBF;
    if (j >= n || s[j] < lower || s[j] > upper) {
      // The maximal invalid subpart is the lead byte plus the k-1 continuation bytes that were
      // valid. For E2 82 41, bad is 2, so one U+FFFD replaces E2 82 and the 41 is read again as
      // ASCII.
      bad = k;
      return 0;
    }
  }
  return len;
}

// Offset of the first byte that is not part of a valid sequence, or n.
size_t valid_prefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // Any byte with its high bit set fails the mask, so that word falls back to the bytewise
      // checks.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = sequence_length(s, n, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

std::string_view utf8_lossy(std::string_view bytes, std::string& storage) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = valid_prefix(s, n);
  if (i == n) return bytes;
  storage.clear();
  storage.reserve(n + n / 2);
  storage.append(bytes.data(), i);
  while (i < n) {
    if (s[i] < 0x80) {
      storage.push_back(static_cast<char>(s[i++]));
      continue;
    }
    size_t bad = 0;
    const size_t len = sequence_length(s, n, i, bad);
    if (len != 0) {
      storage.append(bytes.data() + i, len);
      i += len;
    } else {
      storage.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return storage;
}

// The code point picks a 1 to 4 byte form by range. For example, U+20AC becomes E2 82 AC.
void append_utf8(ByteBuffer& out, uint32_t cp) {
  char b[4];
  size_t n = 0;
  if (cp < 0x80) {
    b[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    b[n++] = static_cast<char>(0xC0 | (cp >> 6));
    b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    b[n++] = static_cast<char>(0xE0 | (cp >> 12));
    b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    b[n++] = static_cast<char>(0xF0 | (cp >> 18));
    b[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.append(b, n);
}

}  // namespace sorvo::reader
