// Reading an .xlsx package into sheets of typed cell values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/parse/cell_sink.h"
#include "core/parse/parsed_sheet.h"
#include "core/parse/reader_fault.h"
#include "core/parse/unzip.h"
#include "core/parse/worksheet_reader.h"

namespace sorvo::reader {

// A sheet as the workbook part lists it.
struct SheetEntry {
  std::string name;
  std::string relationship_id;
};

// An .xlsx opened for reading: its entries decompressed, and its sheet
// list, relationships, shared strings and date styles read. Worksheets are
// read one at a time, into any CellSink.
class WorkbookReader {
 public:
  // The package, or a fault: CorruptZip or CorruptDeflate from the archive,
  // NoWorkbook without xl/workbook.xml. Anything else irregular in the parts
  // is absorbed, never reported.
  static std::variant<WorkbookReader, ReaderFault> open(std::string_view data);

  size_t sheet_count() const { return sheets_.size(); }
  const std::string& sheet_name(size_t i) const { return sheets_[i].name; }

  // Hands the cells of sheet `i` to `sink`. A sheet whose part cannot be
  // found has no rows.
  void read_sheet(size_t i, CellSink& sink);

  // The bytes of the shared strings that Text values point into.
  ByteBuffer& text_pool() { return text_pool_; }

 private:
  std::vector<ZipEntry> entries_;
  std::vector<SheetEntry> sheets_;
  std::unordered_map<std::string, std::string> targets_;
  std::vector<SharedString> shared_strings_;
  std::vector<bool> date_styles_;
  ByteBuffer text_pool_;
};

// Every sheet in workbook order, with shared strings resolved and date cells
// recognised by their number formats; or the fault of WorkbookReader::open.
std::variant<ParsedWorkbook, ReaderFault> read_xlsx(std::string_view data);

}  // namespace sorvo::reader
