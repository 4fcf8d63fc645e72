// parse(): .xlsx bytes in, JSON, CSV or Markdown text out.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/parse/read_limits.h"

namespace sorvo::reader {

struct ParseRequest {
  std::optional<std::string_view> format;  // "json" when absent; "csv", "md" or "markdown"
  std::optional<std::string_view> sheet;   // for csv and md; the first sheet when absent
  bool typed = false;                      // json: typed cells in the workbook schema
  ReadLimits limits;
};

// Reads the package first, so a broken package is reported before an
// unknown format. Every fault is a SchemaViolation, passing a limit
// included, except exhausted memory: the out-of-memory error. `out` is
// left empty on failure.
Status parse_xlsx(std::string_view data, const ParseRequest& request, ByteBuffer& out);

}  // namespace sorvo::reader
