// Reading an .xlsx package into sheets of typed cell values.
#pragma once

#include <string_view>
#include <variant>

#include "core/parse/parsed_sheet.h"
#include "core/parse/reader_fault.h"

namespace sorvo::reader {

// Sheets in workbook order, with shared strings resolved and date cells
// recognised by their number formats; or a fault: CorruptZip or
// CorruptDeflate from the archive, NoWorkbook without xl/workbook.xml.
// Anything else irregular in the parts is absorbed, never reported.
std::variant<ParsedWorkbook, ReaderFault> read_xlsx(std::string_view data);

}  // namespace sorvo::reader
