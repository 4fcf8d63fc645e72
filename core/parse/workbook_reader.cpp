// The workbook reader: sheet list, relationships, shared strings and styles,
// then each worksheet. Part names are fixed; the package's content types
// and root relationships are never read.
#include "core/parse/workbook_reader.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/parse/dates.h"
#include "core/parse/number_text.h"
#include "core/parse/parsed_sheet_sink.h"
#include "core/parse/text_escapes.h"
#include "core/parse/utf8.h"
#include "core/parse/xml_scanner.h"

namespace sorvo::reader {

namespace {

std::string_view part_text(const ZipEntry& entry, std::string& storage) {
  return utf8_lossy(entry.data.view(), storage);
}

struct WorkbookPart {
  std::vector<SheetEntry> sheets;
  DateSystem date_system = DateSystem::Days1900;
};

// An XML boolean: true for "1" and "true", spaces around it allowed.
bool is_true(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  value = value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first);
  return value == "1" || value == "true";
}

// The sheet list, and the date system that the first <workbookPr> names.
WorkbookPart read_workbook_part(std::string_view xml) {
  WorkbookPart part;
  std::vector<SheetEntry>& sheets = part.sheets;
  bool seen_properties = false;
  XmlScanner scanner(xml);
  for (XmlToken t = scanner.next(); t.kind != XmlTokenKind::End; t = scanner.next()) {
    if (t.kind != XmlTokenKind::StartTag) continue;
    if (t.name == "workbookPr" && !seen_properties) {
      seen_properties = true;
      const std::string_view* date1904 = t.attribute("date1904");
      if (date1904 != nullptr && is_true(*date1904)) part.date_system = DateSystem::Days1904;
      continue;
    }
    if (t.name != "sheet") continue;
    const std::string_view* name = t.attribute("name");
    const std::string_view* id = t.attribute("r:id");
    if (name != nullptr && id != nullptr) sheets.push_back({std::string(*name), std::string(*id)});
  }
  return part;
}

// Ordered maps here and below: their work stays logarithmic for any keys an
// input may choose, where a hash table's could be made quadratic.
std::map<std::string, std::string, std::less<>> read_relationships(std::string_view xml) {
  std::map<std::string, std::string, std::less<>> targets;
  XmlScanner scanner(xml);
  for (XmlToken t = scanner.next(); t.kind != XmlTokenKind::End; t = scanner.next()) {
    if (t.kind != XmlTokenKind::StartTag || t.name != "Relationship") continue;
    const std::string_view* id = t.attribute("Id");
    const std::string_view* target = t.attribute("Target");
    if (id != nullptr && target != nullptr) targets.insert_or_assign(std::string(*id), std::string(*target));
  }
  return targets;
}

// Each <si> item's <t> texts, concatenated (rich-text and phonetic runs
// alike) with their _xHHHH_ escapes decoded, written straight into the text
// pool.
std::vector<SharedString> read_shared_strings(std::string_view xml, ByteBuffer& pool) {
  std::vector<SharedString> strings;
  XmlScanner scanner(xml);
  size_t start = pool.size();
  bool in_text = false;
  for (XmlToken t = scanner.next(); t.kind != XmlTokenKind::End; t = scanner.next()) {
    switch (t.kind) {
      case XmlTokenKind::StartTag:
        if (t.name == "si") {
          pool.truncate(start);
          if (t.self_closing) strings.push_back({start, 0});
        } else if (t.name == "t" && !t.self_closing) {
          in_text = true;
        }
        break;
      case XmlTokenKind::EndTag:
        if (t.name == "t") {
          in_text = false;
        } else if (t.name == "si") {
          strings.push_back({start, pool.size() - start});
          start = pool.size();
        }
        break;
      case XmlTokenKind::Text:
        if (in_text) append_unescaped_text(t.text, pool);
        break;
      case XmlTokenKind::End: break;
    }
  }
  pool.truncate(start);  // text after the last item belongs to no item
  return strings;
}

// One flag per cell format of <cellXfs>: whether its number format shows a
// date. Each custom format code is scanned once, where it stands.
std::vector<bool> read_date_styles(std::string_view xml) {
  std::map<uint32_t, bool> custom_is_date;
  std::vector<uint32_t> format_ids;
  XmlScanner scanner(xml);
  bool in_cell_formats = false;
  for (XmlToken t = scanner.next(); t.kind != XmlTokenKind::End; t = scanner.next()) {
    if (t.kind == XmlTokenKind::EndTag) {
      if (t.name == "cellXfs") in_cell_formats = false;
      continue;
    }
    if (t.kind != XmlTokenKind::StartTag) continue;
    if (t.name == "numFmt") {
      const std::string_view* id = t.attribute("numFmtId");
      const std::string_view* code = t.attribute("formatCode");
      uint32_t value = 0;
      if (id != nullptr && code != nullptr && parse_u32(*id, value)) {
        custom_is_date.insert_or_assign(value, is_date_format_code(*code));
      }
    } else if (t.name == "cellXfs") {
      in_cell_formats = !t.self_closing;  // an empty list holds no formats
    } else if (t.name == "xf" && in_cell_formats) {
      uint32_t value = 0;
      const std::string_view* id = t.attribute("numFmtId");
      if (id == nullptr || !parse_u32(*id, value)) value = 0;
      format_ids.push_back(value);
    }
  }
  std::vector<bool> dates;
  dates.reserve(format_ids.size());
  for (const uint32_t id : format_ids) {
    bool date = is_builtin_date_format(id);
    if (!date) {
      const auto it = custom_is_date.find(id);
      date = it != custom_is_date.end() && it->second;
    }
    dates.push_back(date);
  }
  return dates;
}

}  // namespace

Result<WorkbookReader> WorkbookReader::open(std::string_view data, const ReadLimits& limits) {
  Result<std::vector<ZipEntry>> archive = read_zip(data, limits);
  if (archive.failed()) return std::move(archive).error();
  WorkbookReader reader;
  reader.entries_ = std::move(archive).value();
  // Pointers into entries_ stay valid when the reader moves: the vector's
  // storage moves with it.
  const EntryIndex index(reader.entries_);

  const ZipEntry* workbook_part = index.find("xl/workbook.xml");
  if (workbook_part == nullptr) return reader_fault_error(ReaderFault::NoWorkbook);

  std::string storage;
  WorkbookPart workbook_xml = read_workbook_part(part_text(*workbook_part, storage));
  reader.sheets_ = std::move(workbook_xml.sheets);
  reader.date_system_ = workbook_xml.date_system;

  std::map<std::string, std::string, std::less<>> targets;
  if (const ZipEntry* rels = index.find("xl/_rels/workbook.xml.rels")) {
    targets = read_relationships(part_text(*rels, storage));
  }
  reader.parts_.reserve(reader.sheets_.size());
  std::string part_name;
  for (const SheetEntry& entry : reader.sheets_) {
    const auto target = targets.find(entry.relationship_id);
    if (target == targets.end()) {
      reader.parts_.push_back(nullptr);
      continue;
    }
    const std::string& t = target->second;
    if (!t.empty() && t[0] == '/') {
      part_name.assign(t, 1);
    } else {
      part_name.assign("xl/");
      part_name += t;
    }
    reader.parts_.push_back(index.find(part_name));
  }

  if (const ZipEntry* strings = index.find("xl/sharedStrings.xml")) {
    reader.shared_strings_ = read_shared_strings(part_text(*strings, storage), reader.text_pool_);
  }
  if (const ZipEntry* styles = index.find("xl/styles.xml")) {
    reader.date_styles_ = read_date_styles(part_text(*styles, storage));
  }
  return reader;
}

void WorkbookReader::read_part(const ZipEntry& part, CellSink& sink) const {
  std::string storage;
  const CellContext context{&shared_strings_, &date_styles_};
  read_worksheet(part_text(part, storage), context, sink);
}

Result<ParsedWorkbook> read_xlsx(std::string_view data, const ReadLimits& limits) {
  Result<WorkbookReader> opened = WorkbookReader::open(data, limits);
  if (opened.failed()) return std::move(opened).error();
  WorkbookReader& reader = opened.value();

  ParsedWorkbook workbook;
  workbook.date_system = reader.date_system();
  workbook.sheets.reserve(reader.sheet_count());
  // Each worksheet part read so far, with the sheet that read it: a part
  // named again is shown, not read again, so that a small workbook cannot
  // have one part's cells held thousands of times.
  std::map<const ZipEntry*, size_t> read_parts;
  for (size_t i = 0; i < reader.sheet_count(); ++i) {
    ParsedSheet& sheet = workbook.sheets.emplace_back();
    sheet.name = reader.sheet_name(i);
    const ZipEntry* part = reader.sheet_part(i);
    if (part == nullptr) continue;
    const auto [read, first] = read_parts.try_emplace(part, i);
    if (!first) {
      sheet.same_part_as = read->second;
      continue;
    }
    ParsedSheetSink sink(sheet, reader.text_pool());
    reader.read_part(*part, sink);
  }
  workbook.text_pool = std::move(reader.text_pool());
  return workbook;
}

}  // namespace sorvo::reader
