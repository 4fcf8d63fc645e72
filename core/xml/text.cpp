#include "core/xml/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace sorvo {

namespace {

enum Action : uint8_t { kCopy, kDrop, kQuot, kAmp, kApos, kLt, kGt, kLeadEF, kUnderscore };

struct EscapeTable {
  uint8_t action[256];
  constexpr EscapeTable() : action() {
    for (int c = 0; c < 0x20; ++c) action[c] = kDrop;
    action['\t'] = kCopy;
    action['\n'] = kCopy;
    action['\r'] = kCopy;
    action['"'] = kQuot;
    action['&'] = kAmp;
    action['\''] = kApos;
    action['<'] = kLt;
    action['>'] = kGt;
    action[0xEF] = kLeadEF;  // U+F000..U+FFFF, among them U+FFFE and U+FFFF
    action['_'] = kUnderscore;
  }
};
constexpr EscapeTable kEscape;
constexpr std::string_view kEntities[] = {"&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};

// Whether the lead byte 0xEF at `p` starts U+FFFE (EF BF BE) or U+FFFF (EF BF BF).
inline bool noncharacter_at(const char* p, const char* end) {
  return end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF && (static_cast<unsigned char>(p[2]) | 1) == 0xBF;
}

inline bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Whether the text written from `p` (just after an underscore) begins with
// "xHHHH_". Characters the escape drops are skipped, since a reader sees the
// text without them.
bool escape_sequence_follows(const char* p, const char* end) {
  int matched = 0;
  while (matched < 6 && p < end) {
    if (const size_t dropped = xml_dropped_length(p, end)) {
      p += dropped;
      continue;
    }
    const char c = *p++;
    const bool fits = matched == 0 ? c == 'x' : matched == 5 ? c == '_' : is_hex(c);
    if (!fits) return false;
    ++matched;
  }
  return matched == 6;
}

template <bool kXstring>
void escape(ByteBuffer& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  while (p < end) {
    const uint8_t action = kEscape.action[static_cast<unsigned char>(*p)];
    if (action == kCopy) {
      ++p;
      continue;
    }
    if (action == kLeadEF) {
      if (!noncharacter_at(p, end)) {
        ++p;
        continue;
      }
      out.append(run, static_cast<size_t>(p - run));
      p += 3;
      run = p;
      continue;
    }
    if (action == kUnderscore) {
      // Most underscores are followed by neither "x" nor a dropped character.
      const auto next = p + 1 < end ? static_cast<unsigned char>(p[1]) : 0;
      if (kXstring && (next == 'x' || next < 0x20 || next == 0xEF) && escape_sequence_follows(p + 1, end)) {
        // "_x005F" here, and the underscore itself begins the next run.
        out.append(run, static_cast<size_t>(p - run));
        out.lit("_x005F");
        run = p;
      }
      ++p;
      continue;
    }
    out.append(run, static_cast<size_t>(p - run));
    if (action != kDrop) out.append(kEntities[action - kQuot]);
    run = ++p;
  }
  out.append(run, static_cast<size_t>(end - run));
}

}  // namespace

size_t xml_dropped_length(const char* p, const char* end) {
  const uint8_t action = kEscape.action[static_cast<unsigned char>(*p)];
  if (action == kDrop) return 1;
  if (action == kLeadEF && noncharacter_at(p, end)) return 3;
  return 0;
}

void escape_xml(ByteBuffer& out, std::string_view text) { escape<false>(out, text); }

void escape_xstring(ByteBuffer& out, std::string_view text) { escape<true>(out, text); }

size_t write_column_letters(char* out, uint32_t index) {
  char tmp[8];
  size_t n = 0;
  uint64_t v = index;
  tmp[n++] = static_cast<char>('A' + v % 26);
  while (v >= 26) {
    v = v / 26 - 1;
    tmp[n++] = static_cast<char>('A' + v % 26);
  }
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

std::string column_letters(uint32_t index) {
  char buf[8];
  return std::string(buf, write_column_letters(buf, index));
}

void append_column_letters(ByteBuffer& out, uint32_t index) {
  out.ensure(8);
  out.advance(write_column_letters(out.tail(), index));
}

std::optional<CellRef> parse_cell_ref(std::string_view text) {
  size_t letters = 0;
  while (letters < text.size() && !(text[letters] >= '0' && text[letters] <= '9')) ++letters;
  if (letters == text.size() || letters == 0 || letters > 3) return std::nullopt;
  uint32_t column = 0;
  for (size_t i = 0; i < letters; ++i) {
    const char c = text[i];
    if (c < 'A' || c > 'Z') return std::nullopt;
    column = column * 26 + static_cast<uint32_t>(c - 'A' + 1);
  }
  uint64_t row = 0;
  for (size_t i = letters; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(c - '0');
    if (row > 0xFFFFFFFFull) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return CellRef{column - 1, static_cast<uint32_t>(row - 1)};
}

size_t write_uint(char* out, uint64_t value) {
  // Digits are written from the end, two per step from a table of "00".."99".
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  size_t n = 1;
  for (uint64_t v = value; v >= 10; v /= 10) ++n;
  char* p = out + n;
  while (value >= 100) {
    const auto pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    p -= 2;
    p[0] = kPairs[pair];
    p[1] = kPairs[pair + 1];
  }
  if (value >= 10) {
    const auto pair = static_cast<size_t>(value) * 2;
    p[-2] = kPairs[pair];
    p[-1] = kPairs[pair + 1];
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return n;
}

void append_uint(ByteBuffer& out, uint64_t value) {
  out.ensure(20);
  out.advance(write_uint(out.tail(), value));
}

namespace {

constexpr double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// Fast path for the common short decimals (prices, rates, measurements):
// the fewest fractional digits k (up to 8) for which round(v * 10^k) / 10^k
// reads back as v. With |v| < 1e7 every candidate has at most 15 significant
// digits, so the first k that reads back is the shortest round-trip form;
// anything else takes the general path.
bool write_short_decimal(ByteBuffer& out, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < 1e7) || magnitude < 1e-8) return false;
  for (int k = 1; k <= 8; ++k) {
    const double scaled = std::nearbyint(magnitude * kPowersOfTen[k]);
    if (scaled / kPowersOfTen[k] != magnitude) continue;
    char digits[20];
    const auto m = static_cast<uint64_t>(scaled);
    size_t n = write_uint(digits, m);
    out.ensure(32);
    char* o = out.tail();
    if (value < 0) *o++ = '-';
    if (n <= static_cast<size_t>(k)) {  // 0.00ddd
      *o++ = '0';
      *o++ = '.';
      for (size_t i = n; i < static_cast<size_t>(k); ++i) *o++ = '0';
      std::memcpy(o, digits, n);
      o += n;
    } else {
      const size_t whole = n - static_cast<size_t>(k);
      std::memcpy(o, digits, whole);
      o += whole;
      *o++ = '.';
      std::memcpy(o, digits + whole, static_cast<size_t>(k));
      o += k;
    }
    out.advance(static_cast<size_t>(o - out.tail()));
    return true;
  }
  return false;
}

}  // namespace

void write_number(ByteBuffer& out, double value) {
  if (!std::isfinite(value)) {
    out.push('0');
    return;
  }
  if (value == std::trunc(value) && std::fabs(value) < 9e15) {
    const auto i = static_cast<int64_t>(value);
    out.ensure(21);
    char* p = out.tail();
    size_t n = 0;
    if (i < 0) p[n++] = '-';
    n += write_uint(p + n, i < 0 ? static_cast<uint64_t>(-i) : static_cast<uint64_t>(i));
    out.advance(n);
    return;
  }
  if (write_short_decimal(out, value)) return;
  // The shortest digits that read back to the same double come from the
  // scientific form ("1.5e+300"); they are then laid out positionally
  // ("15" and 299 zeros), never with an exponent. The longest results are
  // around 330 characters (5e-324, 1.7976931348623157e308).
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  size_t n = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
  // The value is 0.d1d2...dn x 10^(exponent + 1); `point` digits precede the decimal point.
  const int point = exponent + 1;
  out.ensure(400);
  char* o = out.tail();
  if (negative) *o++ = '-';
  if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -point; ++i) *o++ = '0';
    for (size_t i = 0; i < n; ++i) *o++ = digits[i];
  } else if (static_cast<size_t>(point) >= n) {
    for (size_t i = 0; i < n; ++i) *o++ = digits[i];
    for (size_t i = n; i < static_cast<size_t>(point); ++i) *o++ = '0';
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (i == static_cast<size_t>(point)) *o++ = '.';
      *o++ = digits[i];
    }
  }
  out.advance(static_cast<size_t>(o - out.tail()));
}

std::string number_text(double value) {
  ByteBuffer b;
  write_number(b, value);
  return std::string(b.view());
}

}  // namespace sorvo
