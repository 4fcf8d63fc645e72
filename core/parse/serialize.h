// The texts that parse() returns: JSON (plain or typed in the workbook
// schema) of all sheets, CSV or Markdown of one.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/errors.h"
#include "core/parse/parsed_sheet.h"

namespace sorvo::reader {

// {"sheets":[{"name":..,"rows":[[cell,..],..]},..]}; blanks and non-finite
// numbers are null, dates are their text.
void to_json(const ParsedWorkbook& workbook, ByteBuffer& out);

// {"schemaVersion":"1.0","sheets":[{"name":..,"rows":[{"cells":[{"type":..,"value":..}]}]}]}.
void to_typed_json(const ParsedWorkbook& workbook, ByteBuffer& out);

// One line per row, fields joined by ',' and quoted when they hold a comma,
// a double quote, CR or LF.
void to_csv(const ParsedWorkbook& workbook, const ParsedSheet& sheet, ByteBuffer& out);

// A table as wide as the widest row; the first row is the header.
void to_markdown(const ParsedWorkbook& workbook, const ParsedSheet& sheet, ByteBuffer& out);

// The first sheet named exactly `name`, or the first sheet when no name is
// given; an error ("no sheet named ...", "workbook has no sheets") otherwise.
Result<const ParsedSheet*> select_sheet(const ParsedWorkbook& workbook, std::optional<std::string_view> name);

}  // namespace sorvo::reader
