// De-duplicating registry of fonts, fills, borders, number formats and cell
// formats; renders the styles part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/model/workbook.h"
#include "core/style/number_format.h"

namespace sorvo {

// Lays `upper` over `lower`: every field set in `upper` replaces the lower
// one; fonts and alignments merge field by field, border edges are replaced
// whole.
void overlay_style(CellStyle& lower, const CellStyle& upper);

// The colour rule: "#1f4e79" or "1F4E79" -> "FF1F4E79", else "BadColor".
Status colour_argb(std::string_view colour, std::string& argb);

class StyleRegistry {
 public:
  StyleRegistry();

  // The cell-format index of (style, number format); fails with "BadColor",
  // or "SchemaViolation" for a font size outside 1 to 409 points.
  Result<uint32_t> register_format(const CellStyle& style, const NumFmtRef& format);

  // The cell-format index of the empty style with `format`, through the
  // number-format-only index. Never fails.
  uint32_t plain_format(const NumFmtRef& format);

  // The complete bytes of xl/styles.xml.
  void render(ByteBuffer& out) const;

  // A point to return to: rollback() forgets everything registered since,
  // so that a row that fails part-way leaves no entry behind.
  struct Mark {
    size_t fonts, fills, borders, xfs, custom_formats;
  };
  Mark mark() const;
  void rollback(const Mark& mark);

 private:
  struct InternTable {
    std::vector<std::string> entries;
    std::unordered_map<std::string, uint32_t> ids;
    uint32_t intern(std::string&& fragment);
    void truncate(size_t size);
  };

  uint32_t numfmt_id(const NumFmtRef& format);

  InternTable fonts_, fills_, borders_, xfs_;
  std::vector<std::pair<uint32_t, std::string>> custom_formats_;
  std::unordered_map<std::string, uint32_t> custom_ids_;
  // Number-format-only index: small built-in ids in an array, custom codes in a map.
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  uint32_t plain_builtin_[64];
  std::unordered_map<std::string, uint32_t> plain_custom_;
};

}  // namespace sorvo
