#include "core/unicode/case_mapping.h"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

#include "core/unicode/utf8.h"

namespace sorvo {

namespace {

constexpr int32_t kCapitalSigma = 0x03A3;
constexpr int32_t kSmallSigma = 0x03C3;
constexpr int32_t kFinalSigma = 0x03C2;
constexpr int32_t kCapitalIWithDot = 0x0130;

// Case_Ignorable: marks, format characters, modifier letters and modifier
// symbols, and the apostrophes, periods and colons that may stand inside a
// word (word-break classes MidLetter, MidNumLet and Single_Quote).
bool is_case_ignorable(int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F:
    case 0x05F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13:
    case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Cased, for a character that is not case-ignorable: the upper-, lower- and
// title-case letters, every character with a case mapping (circled letters
// and Roman numerals among them), and the few cased characters that have
// none: the two ordinal indicators and the squared, circled and negative
// capital letters of the enclosed-alphanumerics supplement.
bool is_cased(int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      break;
  }
  if (c == 0x00AA || c == 0x00BA || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
      (c >= 0x1F170 && c <= 0x1F189)) {
    return true;
  }
  return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c || utf8proc_totitle(c) != c;
}

// Whether a cased letter comes first when walking from code point `at` in
// direction `step`, passing over case-ignorable ones; an uncased one, an
// ill-formed sequence (-1) or the end of the text stops the walk.
bool cased_letter_beside(const std::vector<int32_t>& points, size_t at, int step) {
  const auto delta = static_cast<size_t>(step);  // -1 wraps: walking back past 0 ends the loop
  for (size_t i = at + delta; i < points.size(); i += delta) {
    const int32_t c = points[i];
    if (c < 0) return false;
    if (is_case_ignorable(c)) continue;
    return is_cased(c);
  }
  return false;
}

void append_utf8(std::string& out, int32_t c) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(c, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

}  // namespace

std::string lower_case(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Code points and where each begins; the sigma rule looks both ways.
  std::vector<int32_t> points;
  std::vector<size_t> starts;
  points.reserve(n);
  starts.reserve(n + 1);
  for (size_t i = 0; i < n;) {
    starts.push_back(i);
    points.push_back(next_code_point(s, n, i));
  }
  starts.push_back(n);

  std::string out;
  out.reserve(n + 4);
  for (size_t k = 0; k < points.size(); ++k) {
    const int32_t c = points[k];
    if (c < 0) {
      out.append(text.data() + starts[k], starts[k + 1] - starts[k]);
    } else if (c == kCapitalIWithDot) {
      out += "i\xCC\x87";
    } else if (c == kCapitalSigma) {
      const bool final = cased_letter_beside(points, k, -1) && !cased_letter_beside(points, k, +1);
      append_utf8(out, final ? kFinalSigma : kSmallSigma);
    } else {
      append_utf8(out, utf8proc_tolower(c));
    }
  }
  return out;
}

}  // namespace sorvo
