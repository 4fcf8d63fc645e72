#include "core/parse/xml_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/parse/utf8.h"

namespace sorvo::reader {

namespace {

constexpr size_t kNotDecoded = static_cast<size_t>(-1);

// Byte classes, looked up in one step: whitespace, and what ends a name.
enum : uint8_t { kSpace = 1, kNameEnd = 2 };
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (const char c : {' ', '\t', '\n', '\r', '\f'}) of[static_cast<unsigned char>(c)] = kSpace | kNameEnd;
    for (const char c : {'/', '=', '>'}) of[static_cast<unsigned char>(c)] = kNameEnd;
  }
};
constexpr ByteClasses kClasses;

bool is_space(char c) { return kClasses.of[static_cast<unsigned char>(c)] & kSpace; }
bool is_name_delimiter(char c) { return kClasses.of[static_cast<unsigned char>(c)] & kNameEnd; }

// Bytes of the UTF-8 character that starts with `lead` (the text is valid
// UTF-8, so a lead byte is never a continuation byte).
size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Position of the first `c` at or after `from`, or text.size(). Most runs
// in the parts are a few bytes long: those are scanned here, longer ones
// with memchr.
size_t find(std::string_view text, size_t from, char c) {
  const size_t n = text.size();
  const char* s = text.data();
  const size_t quick = std::min(n, from + 16);
  size_t i = from;
  for (; i < quick; ++i) {
    if (s[i] == c) return i;
  }
  if (i >= n) return n;
  const void* hit = std::memchr(s + i, c, n - i);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s) : n;
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends what the reference `name` (the text between '&' and ';') stands
// for; false when it is not a reference.
bool append_reference(std::string_view name, ByteBuffer& out) {
  if (name == "lt") return out.push('<'), true;
  if (name == "gt") return out.push('>'), true;
  if (name == "amp") return out.push('&'), true;
  if (name == "quot") return out.push('"'), true;
  if (name == "apos") return out.push('\''), true;
  if (name.size() < 2 || name[0] != '#') return false;
  size_t i = 1;
  const bool hex = name[i] == 'x' || name[i] == 'X';
  if (hex) ++i;
  if (i < name.size() && name[i] == '+') ++i;
  if (i == name.size()) return false;
  uint32_t value = 0;
  for (; i < name.size(); ++i) {
    const int d = digit_value(name[i], hex);
    if (d < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (value > 0x10FFFF) return false;  // beyond Unicode, and so also past 32 bits
  }
  if (value >= 0xD800 && value <= 0xDFFF) return false;
  append_utf8(out, value);
  return true;
}

}  // namespace

void append_unescaped(std::string_view text, ByteBuffer& out) {
  size_t i = 0;
  size_t semicolon = 0;  // the next ';' after the current '&', kept between '&'s
  bool have_semicolon = false;
  while (i < text.size()) {
    const size_t amp = find(text, i, '&');
    out.append(text.data() + i, amp - i);
    if (amp == text.size()) return;
    if (!have_semicolon || semicolon <= amp) {
      semicolon = find(text, amp + 1, ';');
      have_semicolon = true;
    }
    if (semicolon == text.size()) {  // no ';' left: nothing after here decodes
      out.append(text.data() + amp, text.size() - amp);
      return;
    }
    if (append_reference(text.substr(amp + 1, semicolon - amp - 1), out)) {
      i = semicolon + 1;
    } else {
      out.push('&');
      i = amp + 1;
    }
  }
}

std::string_view unescape_xml(std::string_view text, ByteBuffer& out) {
  if (find(text, 0, '&') == text.size()) return text;
  out.clear();
  append_unescaped(text, out);
  return out.view();
}

const std::string_view* XmlToken::attribute(std::string_view wanted) const {
  for (size_t i = 0; i < attribute_count; ++i) {
    const std::string_view name = attributes[i].name;
    if (name.size() == wanted.size() && std::memcmp(name.data(), wanted.data(), name.size()) == 0) {
      return &attributes[i].value;
    }
  }
  return nullptr;
}

XmlToken XmlScanner::next() {
  XmlToken token;
  const char* s = text_.data();
  const size_t n = text_.size();
  for (;;) {
    if (pos_ >= n) return token;
    if (s[pos_] != '<') {
      const size_t stop = find(text_, pos_, '<');
      const std::string_view raw = text_.substr(pos_, stop - pos_);
      pos_ = stop;
      token.kind = XmlTokenKind::Text;
      token.text = unescape_xml(raw, scratch_);
      return token;
    }
    const char after = pos_ + 1 < n ? s[pos_ + 1] : '\0';
    if (after == '!' || after == '?') {
      // Comments, processing instructions, declarations and CDATA alike end
      // at the first '>'.
      const size_t gt = find(text_, pos_, '>');
      pos_ = gt == n ? n : gt + 1;
      continue;
    }
    if (after == '/') {
      const size_t start = pos_ + 2;
      const size_t gt = find(text_, start, '>');
      token.kind = XmlTokenKind::EndTag;
      token.name = text_.substr(start, gt - start);
      pos_ = gt == n ? n : gt + 1;
      return token;
    }
    read_start_tag(token);
    return token;
  }
}

void XmlScanner::read_start_tag(XmlToken& token) {
  const char* s = text_.data();
  const size_t n = text_.size();
  size_t i = pos_ + 1;
  const size_t name_start = i;
  while (i < n && !is_name_delimiter(s[i])) ++i;
  token.kind = XmlTokenKind::StartTag;
  token.name = text_.substr(name_start, i - name_start);
  attributes_.clear();
  decoded_.clear();
  scratch_.clear();
  bool any_decoded = false;
  while (i < n) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    if (s[i] == '/') {
      // Past the '/' and the character after it (normally '>'); a whole
      // character, so that no text starts inside one.
      token.self_closing = true;
      ++i;
      if (i < n) i += std::min(char_length(static_cast<unsigned char>(s[i])), n - i);
      break;
    }
    if (s[i] == '>') {
      ++i;
      break;
    }
    const size_t attr_start = i;
    while (i < n && !is_name_delimiter(s[i])) ++i;
    const std::string_view name = text_.substr(attr_start, i - attr_start);
    while (i < n && is_space(s[i])) ++i;
    if (i < n && s[i] == '=') ++i;
    while (i < n && is_space(s[i])) ++i;
    std::string_view raw;
    bool has_ampersand = false;
    if (i < n) {
      // Whatever character comes next is the quote (a whole character, so
      // that no value starts or ends inside one).
      const size_t quote_length = std::min(char_length(static_cast<unsigned char>(s[i])), n - i);
      const std::string_view quote = text_.substr(i, quote_length);
      i += quote_length;
      size_t close = i;
      bool ampersand = false;
      if (quote_length == 1) {
        const char q = quote[0];
        while (close < n && s[close] != q) ampersand |= s[close++] == '&';
      } else {
        close = text_.find(quote, i);
        if (close == std::string_view::npos) close = n;
        ampersand = find(text_.substr(i, close - i), 0, '&') != close - i;
      }
      raw = text_.substr(i, close - i);
      i = close == n ? n : close + quote_length;
      has_ampersand = ampersand;
    }
    if (!has_ampersand) {
      attributes_.push_back({name, raw});
      decoded_.push_back({kNotDecoded, 0});
    } else {
      // Decoded values collect in the scratch buffer; views into it are made
      // once the tag is complete, since it may move while it grows.
      const size_t offset = scratch_.size();
      append_unescaped(raw, scratch_);
      attributes_.push_back({name, {}});
      decoded_.push_back({offset, scratch_.size() - offset});
      any_decoded = true;
    }
  }
  pos_ = i;
  if (any_decoded) {
    for (size_t k = 0; k < attributes_.size(); ++k) {
      if (decoded_[k].offset != kNotDecoded) {
        attributes_[k].value = std::string_view(scratch_.data() + decoded_[k].offset, decoded_[k].length);
      }
    }
  }
  token.attributes = attributes_.data();
  token.attribute_count = attributes_.size();
}

}  // namespace sorvo::reader
