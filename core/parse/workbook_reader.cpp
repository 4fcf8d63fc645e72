// The workbook reader: sheet list, relationships, shared strings and styles,
// then each worksheet. Part names are fixed; the package's content types
// and root relationships are never read.
#include "core/parse/workbook_reader.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/parse/dates.h"
#include "core/parse/number_text.h"
#include "core/parse/parsed_sheet_sink.h"
#include "core/parse/utf8.h"
#include "core/parse/xml_scanner.h"

namespace sorvo::reader {

namespace {

std::string_view part_text(const ZipEntry& entry, std::string& storage) {
  return utf8_lossy(entry.data.view(), storage);
}

std::vector<SheetEntry> read_sheet_list(std::string_view xml) {
  std::vector<SheetEntry> sheets;
  XmlScanner scanner(xml);
  for (XmlToken t = scanner.next(); t.kind != XmlTokenKind::End; t = scanner.next()) {
    if (t.kind != XmlTokenKind::StartTag || t.name != "sheet") continue;
    const std::string_view* name = t.attribute("name");
    const std::string_view* id = t.attribute("r:id");
    if (name != nullptr && id != nullptr) sheets.push_back({std::string(*name), std::string(*id)});
  }
  return sheets;
}

std::unordered_map<std::string, std::string> read_relationships(std::string_view xml) {
  std::unordered_map<std::string, std::string> targets;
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
// alike), written straight into the text pool.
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
        if (in_text) pool.append(t.text);
        break;
      case XmlTokenKind::End: break;
    }
  }
  pool.truncate(start);  // text after the last item belongs to no item
  return strings;
}

// One flag per cell format of <cellXfs>: whether its number format shows a date.
std::vector<bool> read_date_styles(std::string_view xml) {
  std::unordered_map<uint32_t, std::string> custom;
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
      if (id != nullptr && code != nullptr && parse_u32(*id, value)) custom.insert_or_assign(value, std::string(*code));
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
      const auto it = custom.find(id);
      date = it != custom.end() && is_date_format_code(it->second);
    }
    dates.push_back(date);
  }
  return dates;
}

}  // namespace

std::variant<WorkbookReader, ReaderFault> WorkbookReader::open(std::string_view data) {
  auto archive = read_zip(data);
  if (const ReaderFault* fault = std::get_if<ReaderFault>(&archive)) return *fault;
  WorkbookReader reader;
  reader.entries_ = std::move(std::get<std::vector<ZipEntry>>(archive));
  const std::vector<ZipEntry>& entries = reader.entries_;

  const ZipEntry* workbook_part = find_entry(entries, "xl/workbook.xml");
  if (workbook_part == nullptr) return ReaderFault::NoWorkbook;

  std::string storage;
  reader.sheets_ = read_sheet_list(part_text(*workbook_part, storage));
  if (const ZipEntry* rels = find_entry(entries, "xl/_rels/workbook.xml.rels")) {
    reader.targets_ = read_relationships(part_text(*rels, storage));
  }
  if (const ZipEntry* strings = find_entry(entries, "xl/sharedStrings.xml")) {
    reader.shared_strings_ = read_shared_strings(part_text(*strings, storage), reader.text_pool_);
  }
  if (const ZipEntry* styles = find_entry(entries, "xl/styles.xml")) {
    reader.date_styles_ = read_date_styles(part_text(*styles, storage));
  }
  return reader;
}

void WorkbookReader::read_sheet(size_t i, CellSink& sink) {
  const auto target = targets_.find(sheets_[i].relationship_id);
  if (target == targets_.end()) return;
  const std::string& t = target->second;
  std::string part_name;
  if (!t.empty() && t[0] == '/') {
    part_name.assign(t, 1);
  } else {
    part_name.assign("xl/");
    part_name += t;
  }
  const ZipEntry* part = find_entry(entries_, part_name);
  if (part == nullptr) return;
  std::string storage;
  const CellContext context{&shared_strings_, &date_styles_};
  read_worksheet(part_text(*part, storage), context, sink);
}

std::variant<ParsedWorkbook, ReaderFault> read_xlsx(std::string_view data) {
  auto opened = WorkbookReader::open(data);
  if (const ReaderFault* fault = std::get_if<ReaderFault>(&opened)) return *fault;
  WorkbookReader& reader = std::get<WorkbookReader>(opened);

  ParsedWorkbook workbook;
  workbook.sheets.reserve(reader.sheet_count());
  for (size_t i = 0; i < reader.sheet_count(); ++i) {
    ParsedSheet& sheet = workbook.sheets.emplace_back();
    sheet.name = reader.sheet_name(i);
    ParsedSheetSink sink(sheet, reader.text_pool());
    reader.read_sheet(i, sink);
  }
  workbook.text_pool = std::move(reader.text_pool());
  return workbook;
}

}  // namespace sorvo::reader
