/*
 * Parses the bytes of a TZif file into a ZoneTable and answers which offset holds at a UTC
 * instant. read_tzif checks each header, and checks that the data block fits before read_block
 * reads from it. For version 2 and later it reads the 64-bit block and the footer's rule. span_at
 * returns the offset with the half-open span of instants that share it, which ZoneOffsets keeps so
 * that later instants need no search.
 */
#include "core/arrow/tzif.h"

#include <algorithm>
#include <cstdint>

namespace sorvo::arrow {

namespace {

// The magic, a version byte, 15 reserved bytes, then six 32-bit big-endian counts starting at byte
// 20.
constexpr size_t kHeaderSize = 44;

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int64_t be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{be32(p)} << 32) | be32(p + 4));
}

struct Header {
  char version;
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;

  // The bytes of the data block that follows, with times of `time_size` bytes.
  uint64_t block_size(uint64_t time_size) const {
    // Transition times come first, then one type index per transition, 6-byte time-type records,
    // the designation characters, leap records of a time plus a 4-byte correction, and one
    // indicator byte per count. All of it is summed in 64 bits, so large counts cannot wrap.
    return timecnt * time_size + timecnt + typecnt * uint64_t{6} + charcnt + leapcnt * (time_size + 4) +
           isstdcnt + isutcnt;
  }
};

bool read_header(std::string_view bytes, size_t at, Header& h) {
  // `at` must not exceed the size or the subtraction wraps; read_tzif checks this before reading
  // the second header.
  if (bytes.size() - at < kHeaderSize || bytes.substr(at, 4) != "TZif") return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  h.version = static_cast<char>(p[4]);
  h.isutcnt = be32(p + 20);
  h.isstdcnt = be32(p + 24);
  h.leapcnt = be32(p + 28);
  h.timecnt = be32(p + 32);
  h.typecnt = be32(p + 36);
  h.charcnt = be32(p + 40);
  return h.typecnt != 0 && h.charcnt != 0 && (h.isutcnt == 0 || h.isutcnt == h.typecnt) &&
         (h.isstdcnt == 0 || h.isstdcnt == h.typecnt);
}

// The transitions and time types of the data block at `p`, whose size the
// caller has checked.
bool read_block(const unsigned char* p, const Header& h, size_t time_size, ZoneTable& out) {
  const unsigned char* types = p + size_t{h.timecnt} * time_size;
  const unsigned char* infos = types + h.timecnt;
  std::vector<int32_t> utoffs(h.typecnt);
  for (uint32_t i = 0; i < h.typecnt; ++i) {
    const unsigned char* info = infos + size_t{i} * 6;
    const auto utoff = static_cast<int32_t>(be32(info));
    // A record is a 4-byte offset, an isdst byte and a designation index that must fall inside the
    // designation characters. INT32_MIN is refused as an offset.
    if (utoff == INT32_MIN || info[5] >= h.charcnt) return false;
    utoffs[i] = utoff;
  }
  out.times.resize(h.timecnt);
  out.offsets.resize(h.timecnt);
  for (uint32_t i = 0; i < h.timecnt; ++i) {
    const unsigned char* t = p + size_t{i} * time_size;
    // Version 1 times are signed 32-bit, so the cast through int32_t keeps instants before 1970
    // negative.
    out.times[i] = time_size == 8 ? be64(t) : static_cast<int32_t>(be32(t));
    // Transitions must strictly increase, which the binary search in span_at relies on.
    if (i != 0 && out.times[i] <= out.times[i - 1]) return false;
    if (types[i] >= h.typecnt) return false;
    out.offsets[i] = utoffs[types[i]];
  }
  out.before = utoffs[0];
  return true;
}

}  // namespace

bool looks_like_tzif(std::string_view bytes) { return bytes.substr(0, 4) == "TZif"; }

bool read_tzif(std::string_view bytes, ZoneTable& out) {
  out = ZoneTable();
  Header v1;
  if (!read_header(bytes, 0, v1)) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Version 1 data is read from its 32-bit block alone and has no footer.
  if (v1.version == '\0') {
    return v1.block_size(4) <= bytes.size() - kHeaderSize && read_block(data + kHeaderSize, v1, 4, out);
  }
  // Version 2 and later: the 32-bit block is skipped for the 64-bit one.
  const size_t second = kHeaderSize + v1.block_size(4);
  Header v2;
  if (second > bytes.size() || !read_header(bytes, second, v2)) return false;
  if (v2.block_size(8) > bytes.size() - second - kHeaderSize) return false;
  if (!read_block(data + second + kHeaderSize, v2, 8, out)) return false;
  // The footer: a TZ string between two newlines, empty when no rule applies.
  const size_t footer = second + kHeaderSize + v2.block_size(8);
  if (footer >= bytes.size() || bytes[footer] != '\n') return false;
  const size_t close = bytes.find('\n', footer + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view rule = bytes.substr(footer + 1, close - footer - 1);
  if (!rule.empty()) {
    out.after = PosixTz::parse(rule);
    if (!out.after) return false;
  }
  return true;
}

OffsetSpan ZoneTable::span_at(int64_t utc) const {
  const size_t n = times.size();
  if (n == 0) return after ? after->span_at(utc) : OffsetSpan{kSpanAlways, kSpanNever, before};
  // upper_bound finds the first transition after utc, so a transition at exactly utc is already in
  // effect. With times {100, 200}, 150 gives next 1 and the span [100, 200) with the first offset.
  // 50 gives next 0 and the offset before all transitions, and 200 gives next 2, past the table.
  const size_t next = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), utc) - times.begin());
  if (next == 0) return {kSpanAlways, times[0], before};
  if (next < n) return {times[next - 1], times[next], offsets[next - 1]};
  const int64_t last = times[n - 1];
  if (!after) return {last, kSpanNever, offsets[n - 1]};
  // The rule governs the instants after the last transition.
  if (utc == last) return {last, last + 1, offsets[n - 1]};
  OffsetSpan span = after->span_at(utc);
  span.from = std::max(span.from, last + 1);
  return span;
}

}  // namespace sorvo::arrow
