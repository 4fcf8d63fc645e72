// The three ways reading a package can fail, and how they reach callers.
#pragma once

#include <string_view>

#include "core/base/errors.h"

namespace sorvo::reader {

enum class ReaderFault : unsigned char {
  CorruptDeflate,  // an entry's compressed data does not decode
  CorruptZip,      // the archive structure is broken
  NoWorkbook,      // no entry named xl/workbook.xml
};

std::string_view reader_fault_message(ReaderFault fault);

// The fault as the module's error: code SchemaViolation, the fixed message.
SorvoXlsxError reader_fault_error(ReaderFault fault);

}  // namespace sorvo::reader
