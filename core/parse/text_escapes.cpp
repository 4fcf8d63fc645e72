/*
 * Decodes _xHHHH_ escapes in one left-to-right pass. find_escape locates the next valid escape and
 * escape_at reads its code unit. decode_from copies the plain stretches between escapes and writes
 * each decoded character as UTF-8. unescape_text returns its input unchanged, with no copy, when
 * no escape is present.
 */
#include "core/parse/text_escapes.h"

#include <cstdint>
#include <cstring>

#include "core/parse/utf8.h"

namespace sorvo::reader {

namespace {

constexpr size_t kEscapeLength = 7;  // _xHHHH_
constexpr size_t kNone = std::string_view::npos;
constexpr uint32_t kReplacement = 0xFFFD;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape that starts at text[i], or -1 when none does.
int32_t escape_at(std::string_view text, size_t i) {
  // The size check comes first so that every index up to i + 6 lies inside text. An underscore not
  // followed by x, four hex digits and an underscore is not an escape.
  if (text.size() - i < kEscapeLength || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return -1;
  int32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int d = hex_value(text[i + k]);
    if (d < 0) return -1;
    // Example: _x000D_ gives 0x000D. Four hex digits give at most 0xFFFF, so a valid escape never
    // returns a negative value.
    unit = unit * 16 + d;
  }
  return unit;
}

// Position of the first escape at or after `from`, or kNone.
size_t find_escape(std::string_view text, size_t from) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '_', text.size() - from);
    if (hit == nullptr) return kNone;
    const size_t i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (escape_at(text, i) >= 0) return i;
    // An underscore that starts no escape stays as plain text, and the search resumes just after
    // it.
    from = i + 1;
  }
  return kNone;
}

// Appends text[run..] with the escapes decoded; `first` is the first escape.
void decode_from(std::string_view text, size_t run, size_t first, ByteBuffer& out) {
  // Each later search starts at run, just past the last decoded escape, so decoded output is never
  // rescanned. For example, _x005F_x0041_ gives _x0041_.
  for (size_t i = first; i != kNone; i = find_escape(text, run)) {
    out.append(text.data() + run, i - run);
    const auto unit = static_cast<uint32_t>(escape_at(text, i));
    i += kEscapeLength;
    uint32_t cp = unit;
    // A high surrogate joins a low-surrogate escape that immediately follows it: _xD83D__xDE00_
    // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = i < text.size() ? escape_at(text, i) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        i += kEscapeLength;
      } else {
        // A lone high surrogate becomes U+FFFD, and whatever follows it, even another escape, is
        // handled on the next pass of the loop.
        cp = kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

void append_unescaped_text(std::string_view text, ByteBuffer& out) {
  decode_from(text, 0, find_escape(text, 0), out);
}

std::string_view unescape_text(std::string_view text, ByteBuffer& scratch) {
  const size_t first = find_escape(text, 0);
  // When there is no escape, the input view itself is returned and scratch is not touched.
  if (first == kNone) return text;
  scratch.clear();
  decode_from(text, 0, first, scratch);
  return scratch.view();
}

}  // namespace sorvo::reader
