#include "core/pipeline/validate.h"

#include <unordered_set>

#include "core/unicode/case_mapping.h"
#include "core/unicode/quoted_text.h"
#include "core/xml/text.h"

namespace sorvo {

namespace {

constexpr size_t kMaxSheetNameLength = 31;

size_t code_points(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The name as the workbook part will hold it: XML cannot carry control
// characters other than tab, line feed and carriage return, nor U+FFFE and
// U+FFFF, so they are dropped when the name is written.
std::string written_form(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const char* p = name.data();
  const char* const end = p + name.size();
  while (p < end) {
    if (const size_t dropped = xml_dropped_length(p, end)) {
      p += dropped;
      continue;
    }
    out += *p++;
  }
  return out;
}

}  // namespace

std::string sheet_name_key(std::string_view name) { return lower_case(written_form(name)); }

Status check_sheet_name(std::string_view name) {
  if (name.empty()) return make_error(ErrorCode::InvalidSheetName, "sheet name must not be empty");
  if (code_points(name) > kMaxSheetNameLength) {
    std::string message = "sheet name ";
    append_quoted(message, name);
    message += " exceeds 31 characters";
    return make_error(ErrorCode::InvalidSheetName, std::move(message));
  }
  const std::string written = written_form(name);
  if (written.empty()) {
    std::string message = "sheet name ";
    append_quoted(message, name);
    message += " is empty once its control characters are dropped";
    return make_error(ErrorCode::InvalidSheetName, std::move(message));
  }
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos) {
    std::string message = "sheet name ";
    append_quoted(message, name);
    message += " contains a forbidden character (: \\ / ? * [ ])";
    return make_error(ErrorCode::InvalidSheetName, std::move(message));
  }
  // Formulas quote sheet names in apostrophes; applications refuse or drop a
  // sheet whose name begins or ends with one.
  if (written.front() == '\'' || written.back() == '\'') {
    std::string message = "sheet name ";
    append_quoted(message, name);
    message += " must not begin or end with an apostrophe";
    return make_error(ErrorCode::InvalidSheetName, std::move(message));
  }
  return {};
}

Status validate_workbook(const Workbook& workbook) {
  if (workbook.sheets.empty()) return make_error(ErrorCode::EmptyWorkbook, "a workbook needs at least one sheet");
  std::unordered_set<std::string> seen;
  for (const Sheet& sheet : workbook.sheets) {
    SORVO_TRY(check_sheet_name(sheet.name));
    if (!seen.insert(sheet_name_key(sheet.name)).second) {
      std::string message = "duplicate sheet name ";
      append_quoted(message, sheet.name);
      return make_error(ErrorCode::DuplicateSheetName, std::move(message));
    }
  }
  return {};
}

}  // namespace sorvo
