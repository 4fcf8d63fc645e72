/*
 * Maps each ReaderFault to its fixed message and wraps that message as a SchemaViolation error.
 */
#include "core/parse/reader_fault.h"

#include <string>

namespace sorvo::reader {

std::string_view reader_fault_message(ReaderFault fault) {
  switch (fault) {
    case ReaderFault::CorruptDeflate: return "malformed DEFLATE stream";
    case ReaderFault::CorruptZip: return "malformed OPC zip container";
    case ReaderFault::NoWorkbook: return "not an .xlsx (no xl/workbook.xml)";
  }
  // Reached only for a value outside the three enumerators; such a value reads as a broken
  // container.
  return "malformed OPC zip container";
}

SorvoXlsxError reader_fault_error(ReaderFault fault) {
  return make_error(ErrorCode::SchemaViolation, std::string(reader_fault_message(fault)));
}

}  // namespace sorvo::reader
