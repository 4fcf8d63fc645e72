// Canonical-Huffman DEFLATE decoder. Codes are decoded through a lookup of
// their first kFastBits bits; longer codes fall back to the bit-by-bit
// canonical walk, which also defines what any bit pattern decodes to, so
// incomplete and over-subscribed codes behave exactly as under that walk.
#include "core/parse/inflate.h"

#include <algorithm>
#include <cstring>

#include "core/base/little_endian.h"

namespace sorvo::reader {

namespace {

constexpr unsigned kFastBits = 10;
constexpr uint32_t kFastSize = 1u << kFastBits;
constexpr unsigned kMaxCodeBits = 15;
// Most code lengths one dynamic header can collect: 288 + 32 declared, and a
// final zero run of up to 138 that started just before the declared count.
constexpr size_t kMaxLengths = 288 + 32 + 138;
// Room kept free in the output before each symbol: the longest match plus
// the slack of the 8-byte match copy.
constexpr size_t kSymbolRoom = 258 + 8;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct HuffmanTable {
  uint16_t counts[kMaxCodeBits + 1];
  uint16_t symbols[kMaxLengths];
  // Indexed by the next kFastBits input bits: symbol << 4 | code length, or
  // 0 when those bits start a longer code or no code at all.
  uint16_t fast[kFastSize];
};

uint32_t reverse_bits(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

void build_table(HuffmanTable& t, const uint8_t* lengths, size_t n) {
  std::memset(t.counts, 0, sizeof t.counts);
  for (size_t i = 0; i < n; ++i) ++t.counts[lengths[i]];
  t.counts[0] = 0;
  uint16_t next[kMaxCodeBits + 1];
  next[0] = next[1] = 0;
  for (unsigned len = 1; len < kMaxCodeBits; ++len) next[len + 1] = static_cast<uint16_t>(next[len] + t.counts[len]);
  for (size_t s = 0; s < n; ++s) {
    if (lengths[s] != 0) t.symbols[next[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  // Canonical numbering: the codes of length L are first .. first+count-1,
  // and a pattern not matched at length L goes on with first = (first+count)*2.
  std::memset(t.fast, 0, sizeof t.fast);
  uint32_t first = 0;
  uint32_t index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    const uint32_t count = t.counts[len];
    const uint32_t limit = std::min<uint32_t>(first + count, 1u << len);
    for (uint32_t code = first; code < limit; ++code) {
      const uint16_t entry = static_cast<uint16_t>(t.symbols[index + code - first] << 4 | len);
      for (uint32_t j = reverse_bits(code, len); j < kFastSize; j += 1u << len) t.fast[j] = entry;
    }
    index += count;
    first = (first + count) << 1;
  }
}

// The canonical walk over `bits` (least significant first), of which `avail`
// are input. Returns the symbol and its length, or -1 when no code matches
// within 15 bits or the input ends first.
int decode_slow(const HuffmanTable& t, uint64_t bits, unsigned avail, unsigned& used) {
  int32_t code = 0;
  int32_t first = 0;
  int32_t index = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    if (len > avail) return -1;
    code |= static_cast<int32_t>((bits >> (len - 1)) & 1);
    const int32_t count = t.counts[len];
    if (code - first < count) {  // code >= first always holds here
      used = len;
      return t.symbols[index + code - first];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

// Tops up a bit buffer whose bits are consumed from the low end. With at
// least 8 input bytes left it then holds 56 to 63 bits; bits above the count
// are the low bits of the next unread byte, or zero.
inline void refill_bits(const uint8_t*& p, const uint8_t* end, uint64_t& bits, unsigned& count) {
  if (end - p >= 8) {
    bits |= load_le64(p) << count;
    p += (63 - count) >> 3;
    count |= 56;
  } else {
    while (count < 56 && p < end) {
      bits |= static_cast<uint64_t>(*p++) << count;
      count += 8;
    }
  }
}

class Inflater {
 public:
  Inflater(const uint8_t* data, size_t size, ByteBuffer& out, uint64_t max_size)
      : p_(data),
        end_(data + size),
        out_(out),
        // Every symbol asks for kSymbolRoom, which may run past the last byte.
        room_cap_(max_size > UINT64_MAX - kSymbolRoom ? UINT64_MAX : max_size + kSymbolRoom),
        max_size_(max_size) {}

  InflateOutcome run(size_t initial_capacity) {
    out_.clear();
    const size_t first = static_cast<size_t>(std::min<uint64_t>(std::max(initial_capacity, kSymbolRoom), room_cap_));
    out_.ensure(first);
    op_ = out_.tail();
    oend_ = op_ + first;
    const bool ok = blocks();
    out_.advance(static_cast<size_t>(op_ - out_.tail()));
    if (too_large_ || out_.size() > max_size_) return InflateOutcome::TooLarge;
    return ok ? InflateOutcome::Ok : InflateOutcome::Corrupt;
  }

 private:
  bool blocks() {
    for (;;) {
      refill();
      uint32_t final_block = 0;
      uint32_t type = 0;
      if (!take(1, final_block) || !take(2, type)) return false;
      bool ok = false;
      switch (type) {
        case 0: ok = stored_block(); break;
        case 1:
          if (!fixed_built_) build_fixed();
          ok = codes(fixed_lit_, fixed_dist_);
          break;
        case 2: ok = dynamic_tables() && codes(lit_, dist_); break;
        default: return false;
      }
      if (!ok) return false;
      if (final_block) return true;
    }
  }

  void refill() { refill_bits(p_, end_, bits_, count_); }
  bool take(unsigned n, uint32_t& value) {
    if (n > count_) return false;
    value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }
  bool decode(const HuffmanTable& t, unsigned& symbol) {
    const uint16_t entry = t.fast[bits_ & (kFastSize - 1)];
    unsigned used = entry & 15u;
    if (used != 0) {
      // A match within the available bits would have been found at its own,
      // shorter length; a longer one means the input ends inside the code.
      if (used > count_) return false;
      symbol = entry >> 4;
    } else {
      const int s = decode_slow(t, bits_, count_, used);
      if (s < 0) return false;
      symbol = static_cast<unsigned>(s);
    }
    bits_ >>= used;
    count_ -= used;
    return true;
  }

  // Makes room for `n` more bytes of output; false (and too_large_) when
  // that would pass the size limit. The room never reaches past room_cap_.
  bool room(size_t n) {
    if (static_cast<size_t>(oend_ - op_) >= n) return true;
    out_.advance(static_cast<size_t>(op_ - out_.tail()));
    const uint64_t left = room_cap_ - out_.size();
    if (n > left) {
      too_large_ = true;
      return false;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, out_.size()), left));
    out_.ensure(want);
    op_ = out_.tail();
    oend_ = op_ + want;
    return true;
  }

  bool stored_block() {
    const unsigned partial = count_ & 7u;
    bits_ >>= partial;
    count_ -= partial;
    refill();
    uint32_t len = 0;
    uint32_t nlen = 0;  // not compared with len
    if (!take(16, len) || !take(16, nlen)) return false;
    // Whole bytes still held in the bit buffer go back to the input.
    p_ -= count_ >> 3;
    bits_ = 0;
    count_ = 0;
    if (static_cast<size_t>(end_ - p_) < len) return false;
    if (!room(len)) return false;
    if (len != 0) std::memcpy(op_, p_, len);
    op_ += len;
    p_ += len;
    return true;
  }

  void build_fixed() {
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_table(fixed_lit_, lengths, 288);
    std::fill(lengths, lengths + 30, 5);
    build_table(fixed_dist_, lengths, 30);
    fixed_built_ = true;
  }

  bool dynamic_tables() {
    refill();
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!take(5, hlit) || !take(5, hdist) || !take(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t code_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
      refill();
      uint32_t v = 0;
      if (!take(3, v)) return false;
      code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    build_table(lit_, code_lengths, 19);  // lit_ serves as the code-length table first

    uint8_t lengths[kMaxLengths];
    const size_t wanted = hlit + hdist;
    size_t n = 0;
    while (n < wanted) {
      refill();
      unsigned symbol = 0;
      if (!decode(lit_, symbol)) return false;
      if (symbol < 16) {
        lengths[n++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint32_t extra = 0;
      uint8_t value = 0;
      size_t repeat = 0;
      if (symbol == 16) {
        if (n == 0 || !take(2, extra)) return false;
        value = lengths[n - 1];
        repeat = 3 + extra;
      } else if (symbol == 17) {
        if (!take(3, extra)) return false;
        repeat = 3 + extra;
      } else {
        if (!take(7, extra)) return false;
        repeat = 11 + extra;
      }
      // n < wanted <= 320 and repeat <= 138, so this stays inside `lengths`.
      std::memset(lengths + n, value, repeat);
      n += repeat;
    }
    build_table(lit_, lengths, hlit);
    build_table(dist_, lengths + hlit, n - hlit);
    return true;
  }

  // The symbols of one compressed block. The bit buffer and output pointer
  // live in locals here: stores through the output pointer could otherwise
  // alias the members and force them through memory on every symbol.
  bool codes(const HuffmanTable& lit, const HuffmanTable& dist) {
    const uint8_t* p = p_;
    const uint8_t* const end = end_;
    uint64_t bits = bits_;
    unsigned count = count_;
    char* op = op_;
    char* oend = oend_;
    char* start = out_.data();
    bool ok = false;
    for (;;) {
      if (static_cast<size_t>(oend - op) < kSymbolRoom) {
        op_ = op;
        if (!room(kSymbolRoom)) break;
        op = op_;
        oend = oend_;
        start = out_.data();
      }
      refill_bits(p, end, bits, count);
      unsigned symbol = 0;
      uint16_t entry = lit.fast[bits & (kFastSize - 1)];
      unsigned used = entry & 15u;
      if (used != 0) {
        if (used > count) break;  // the input ends inside the code
        symbol = entry >> 4;
      } else {
        const int s = decode_slow(lit, bits, count, used);
        if (s < 0) break;
        symbol = static_cast<unsigned>(s);
      }
      bits >>= used;
      count -= used;
      if (symbol < 256) {
        *op++ = static_cast<char>(symbol);
        // A second literal from the same refill, when its code is certain to be there.
        if (count >= kMaxCodeBits) {
          entry = lit.fast[bits & (kFastSize - 1)];
          used = entry & 15u;
          if (used != 0 && (entry >> 4) < 256) {
            *op++ = static_cast<char>(entry >> 4);
            bits >>= used;
            count -= used;
          }
        }
        continue;
      }
      if (symbol == 256) {
        ok = true;
        break;
      }
      if (symbol > 285) break;
      const unsigned li = symbol - 257;
      unsigned extra_bits = kLengthExtra[li];
      if (extra_bits > count) break;
      const size_t length = kLengthBase[li] + static_cast<size_t>(bits & ((uint64_t{1} << extra_bits) - 1));
      bits >>= extra_bits;
      count -= extra_bits;

      entry = dist.fast[bits & (kFastSize - 1)];
      used = entry & 15u;
      if (used != 0) {
        if (used > count) break;
        symbol = entry >> 4;
      } else {
        const int s = decode_slow(dist, bits, count, used);
        if (s < 0) break;
        symbol = static_cast<unsigned>(s);
      }
      bits >>= used;
      count -= used;
      if (symbol >= 30) break;
      extra_bits = kDistExtra[symbol];
      if (extra_bits > count) break;
      const size_t distance = kDistBase[symbol] + static_cast<size_t>(bits & ((uint64_t{1} << extra_bits) - 1));
      bits >>= extra_bits;
      count -= extra_bits;
      if (distance > static_cast<size_t>(op - start)) break;
      copy_match(op, distance, length);
      op += length;
    }
    p_ = p;
    bits_ = bits;
    count_ = count;
    op_ = op;
    return ok;
  }

  static void copy_match(char* dst, size_t distance, size_t length) {
    const char* src = dst - distance;
    if (distance >= 8) {
      // Each 8-byte step reads only bytes already written; up to 7 bytes past
      // the match are scratch inside the reserved room.
      char* const stop = dst + length;
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < stop);
    } else if (distance == 1) {
      std::memset(dst, *src, length);
    } else {
      for (size_t k = 0; k < length; ++k) dst[k] = src[k];
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  ByteBuffer& out_;
  const uint64_t room_cap_;
  const uint64_t max_size_;
  bool too_large_ = false;
  char* op_ = nullptr;
  char* oend_ = nullptr;
  bool fixed_built_ = false;
  HuffmanTable lit_;
  HuffmanTable dist_;
  HuffmanTable fixed_lit_;
  HuffmanTable fixed_dist_;
};

}  // namespace

InflateOutcome inflate(const uint8_t* data, size_t size, size_t initial_capacity, ByteBuffer& out,
                       uint64_t max_size) {
  Inflater inflater(data, size, out, max_size);
  return inflater.run(initial_capacity);
}

}  // namespace sorvo::reader
