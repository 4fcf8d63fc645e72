// The OPC parts around the worksheets, and the stored ZIP that holds them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/package/zip_store.h"
#include "core/worksheet/byte_buffer.h"

namespace sorvo {

struct DocMeta {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> company;
};

// Every part of a package in archive order. The fixed parts are owned here;
// the styles and worksheet texts are borrowed from the caller.
class Package {
 public:
  const std::vector<ZipPart>& parts() const { return parts_; }
  size_t archive_size() const { return ZipStoreWriter::archive_size(parts_); }
  void write_archive(char* out, PartWritten written = nullptr, void* context = nullptr) const {
    ZipStoreWriter::write(parts_, out, written, context);
  }
  // Index of the first worksheet part.
  static constexpr size_t kFirstSheetPart = 7;

 private:
  friend class PackageWriter;
  ByteBuffer content_types_, core_, app_, workbook_, workbook_rels_;
  std::vector<std::string> sheet_part_names_;
  std::vector<ZipPart> parts_;
};

class PackageWriter {
 public:
  // Each worksheet is given as the pieces of its text, in order.
  static Package build(const std::vector<std::string_view>& sheet_names, const DocMeta& meta,
                       std::string_view styles_text, std::vector<std::vector<std::string_view>> sheet_texts);
};

}  // namespace sorvo
