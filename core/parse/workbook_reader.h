// Reading an .xlsx package into sheets of typed cell values.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/parse/cell_sink.h"
#include "core/parse/parsed_sheet.h"
#include "core/parse/read_limits.h"
#include "core/parse/unzip.h"
#include "core/parse/worksheet_reader.h"

namespace sorvo::reader {

// A sheet as the workbook part lists it.
struct SheetEntry {
  std::string name;
  std::string relationship_id;
};

// An .xlsx opened for reading: its entries decompressed and checked, and
// its sheet list, date system, shared strings and date styles read, each
// sheet's worksheet part found. Worksheets are read one at a time, into any
// CellSink.
class WorkbookReader {
 public:
  // The package, or the first fault: those of read_zip, or "not an .xlsx
  // (no xl/workbook.xml)". Anything else irregular in the parts is absorbed,
  // never reported. Allocation failure throws std::bad_alloc.
  static Result<WorkbookReader> open(std::string_view data, const ReadLimits& limits = {});

  size_t sheet_count() const { return sheets_.size(); }
  const std::string& sheet_name(size_t i) const { return sheets_[i].name; }
  // The worksheet part of sheet `i`, or nullptr when it cannot be found.
  const ZipEntry* sheet_part(size_t i) const { return parts_[i]; }
  DateSystem date_system() const { return date_system_; }

  // Hands the cells of worksheet part `part` to `sink`.
  void read_part(const ZipEntry& part, CellSink& sink) const;
  // Hands the cells of sheet `i` to `sink`. A sheet whose part cannot be
  // found has no rows.
  void read_sheet(size_t i, CellSink& sink) const {
    if (parts_[i] != nullptr) read_part(*parts_[i], sink);
  }

  // The bytes of the shared strings that Text values point into.
  ByteBuffer& text_pool() { return text_pool_; }

 private:
  std::vector<ZipEntry> entries_;
  std::vector<SheetEntry> sheets_;
  std::vector<const ZipEntry*> parts_;  // per sheet, into entries_
  DateSystem date_system_ = DateSystem::Days1900;
  std::vector<SharedString> shared_strings_;
  std::vector<bool> date_styles_;
  ByteBuffer text_pool_;
};

// Every sheet in workbook order, with shared strings resolved and date cells
// recognised by their number formats; or the fault of WorkbookReader::open.
// A worksheet part named by several sheets is read once, for the first of
// them. Allocation failure throws std::bad_alloc.
Result<ParsedWorkbook> read_xlsx(std::string_view data, const ReadLimits& limits = {});

}  // namespace sorvo::reader
