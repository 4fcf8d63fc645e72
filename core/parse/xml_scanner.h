// A forgiving pull tokenizer for the XML parts of a package: no namespaces,
// no DTDs, no well-formedness checks and no errors. Names are reported
// exactly as written, prefix included.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/base/byte_buffer.h"

namespace sorvo::reader {

enum class XmlTokenKind : unsigned char { StartTag, EndTag, Text, End };

struct XmlAttribute {
  std::string_view name;
  std::string_view value;  // entity-decoded
};

// One token. Its views stay valid until the next call of XmlScanner::next.
struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::End;
  std::string_view name;  // StartTag, EndTag
  std::string_view text;  // Text, entity-decoded
  bool self_closing = false;
  const XmlAttribute* attributes = nullptr;
  size_t attribute_count = 0;

  // The value of the first attribute named exactly `attribute`, or nullptr.
  const std::string_view* attribute(std::string_view attribute) const;
};

class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text) : text_(text) {}
  XmlToken next();

 private:
  void read_start_tag(XmlToken& token);
  std::string_view decode(std::string_view raw, size_t& scratch_offset);

  std::string_view text_;
  size_t pos_ = 0;
  // Reused between tokens, so scanning allocates only while these grow.
  std::vector<XmlAttribute> attributes_;
  struct DecodedValue {
    size_t offset;  // in scratch_, or npos for a value used as written
    size_t length;
  };
  std::vector<DecodedValue> decoded_;  // one per attribute
  ByteBuffer scratch_;
};

// Decodes the five named entities and numeric character references. A
// reference that is not one of those stays as written. Returns `text` itself
// when it holds no '&'; otherwise the decoded text is written to `out`
// (cleared first) and a view of it is returned.
std::string_view unescape_xml(std::string_view text, ByteBuffer& out);

// Appends the decoded form of `text` to `out`.
void append_unescaped(std::string_view text, ByteBuffer& out);

}  // namespace sorvo::reader
