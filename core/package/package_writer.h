// The OPC parts around the worksheets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/byte_buffer.h"

namespace sorvo {

struct DocMeta {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> company;
};

struct PartText {
  std::string_view name;
  std::string_view text;
};

// The parts of a package apart from the worksheets' texts: the fixed parts
// in archive order (owned here, except the styles text, which is borrowed)
// and the part name of each worksheet, which follow them in the archive.
class Package {
 public:
  const std::vector<PartText>& fixed_parts() const { return fixed_; }
  const std::vector<std::string>& sheet_part_names() const { return sheet_part_names_; }

 private:
  friend class PackageWriter;
  ByteBuffer content_types_, core_, app_, workbook_, workbook_rels_;
  std::vector<std::string> sheet_part_names_;
  std::vector<PartText> fixed_;
};

class PackageWriter {
 public:
  static Package build(const std::vector<std::string_view>& sheet_names, const DocMeta& meta,
                       std::string_view styles_text);
};

}  // namespace sorvo
