/*
 * Writes a ParsedWorkbook as plain JSON, typed JSON, CSV or Markdown into a ByteBuffer. Every
 * writer walks the rows with for_each_row on the sheet that rows_of returns. Left-out rows
 * therefore appear as empty rows, and a sheet that shares another's part repeats that part's rows
 * under its own name. Blank runs are expanded back into one output item per column, so the output
 * can be far larger than the stored cells. Text values are read from the workbook's text pool by
 * offset and length.
 */
#include "core/parse/serialize.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/parse/dates.h"
#include "core/parse/number_text.h"
#include "core/unicode/quoted_text.h"

namespace sorvo::reader {

namespace {

// Built at compile time. Bytes from 0x80 up are not marked, so UTF-8 sequences pass through
// unchanged.
struct JsonEscapes {
  bool needed[256] = {};
  constexpr JsonEscapes() {
    for (int c = 0; c < 0x20; ++c) needed[c] = true;
    needed[static_cast<unsigned char>('"')] = true;
    needed[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr JsonEscapes kJsonEscapes;

void append_json_string(ByteBuffer& out, std::string_view s) {
  out.push('"');
  // run is the start of the bytes not yet copied, so each stretch that needs no escape goes out in
  // a single append.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kJsonEscapes.needed[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.lit("\\\""); break;
      case '\\': out.lit("\\\\"); break;
      case '\b': out.lit("\\b"); break;
      case '\t': out.lit("\\t"); break;
      case '\n': out.lit("\\n"); break;
      case '\f': out.lit("\\f"); break;
      case '\r': out.lit("\\r"); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push('"');
}

void append_date_string(ByteBuffer& out, double serial, DateSystem system) {
  out.push('"');
  append_date_text(out, serial, system);
  out.push('"');
}

// `count` copies of `item` joined by commas, after a comma when `comma`.
void append_repeated(ByteBuffer& out, std::string_view item, uint64_t count, bool comma) {
  // With comma false and count 3 this writes item,item,item; with comma true a leading comma comes
  // first. A count of 0 writes nothing.
  for (uint64_t k = 0; k < count; ++k) {
    if (comma || k != 0) out.push(',');
    out.append(item);
  }
}

// Appends the cells [begin, end) of one row as JSON values; `typed` picks
// the cell objects.
void append_json_cells(const ParsedWorkbook& wb, const ParsedSheet& sheet, size_t begin, size_t end, bool typed,
                       ByteBuffer& out) {
  bool comma = false;
  for (size_t i = begin; i < end; ++i) {
    const CellValue& cell = sheet.cells[i];
    if (cell.kind() == CellKind::Blank) {
      append_repeated(out, typed ? std::string_view(R"({"type":"blank"})") : "null", cell.blank_count(), comma);
      // comma becomes true only when the run wrote something, so after a zero-length run the next
      // value gets no leading comma.
      comma = comma || cell.blank_count() != 0;
      continue;
    }
    if (comma) out.push(',');
    comma = true;
    switch (cell.kind()) {
      case CellKind::Text:
        if (typed) out.lit(R"({"type":"string","value":)");
        append_json_string(out, cell.text(wb.text_pool));
        break;
      case CellKind::Number:
        if (typed) out.lit(R"({"type":"number","value":)");
        // JSON has no NaN or infinity, and append_json_number needs a finite value, so such
        // numbers become null; in typed output the null sits inside the object.
        if (std::isfinite(cell.number())) {
          append_json_number(out, cell.number());
        } else {
          out.lit("null");
        }
        break;
      case CellKind::Boolean:
        if (typed) out.lit(R"({"type":"boolean","value":)");
        if (cell.boolean()) {
          out.lit("true");
        } else {
          out.lit("false");
        }
        break;
      case CellKind::Date:
        if (typed) out.lit(R"({"type":"date","value":)");
        append_date_string(out, cell.number(), wb.date_system);
        break;
      case CellKind::Blank: break;
    }
    // Each typed case opened an object before writing its value; this closes that object.
    if (typed) out.push('}');
  }
}

void append_sheets(const ParsedWorkbook& wb, bool typed, ByteBuffer& out) {
  out.lit("\"sheets\":[");
  for (size_t s = 0; s < wb.sheets.size(); ++s) {
    // The rows come from the sheet that holds them, but the name written is always the listed
    // sheet's own.
    const ParsedSheet& sheet = wb.rows_of(wb.sheets[s]);
    if (s != 0) out.push(',');
    out.lit("{\"name\":");
    append_json_string(out, wb.sheets[s].name);
    out.lit(",\"rows\":[");
    bool first = true;
    sheet.for_each_row([&](size_t begin, size_t end) {
      if (!first) out.push(',');
      first = false;
      // Typed rows are objects holding a cells array; plain rows are bare arrays.
      out.append(typed ? std::string_view("{\"cells\":[") : std::string_view("["));
      append_json_cells(wb, sheet, begin, end, typed, out);
      out.append(typed ? std::string_view("]}") : std::string_view("]"));
    });
    out.lit("]}");
  }
  out.push(']');
}

// The cell text of a non-blank value, as CSV and Markdown show it.
void append_cell_text(const ParsedWorkbook& wb, const CellValue& cell, ByteBuffer& out) {
  switch (cell.kind()) {
    case CellKind::Text: out.append(cell.text(wb.text_pool)); break;
    case CellKind::Number: append_plain_number(out, cell.number()); break;
    case CellKind::Boolean: out.append(cell.boolean() ? std::string_view("TRUE") : std::string_view("FALSE")); break;
    case CellKind::Date: append_date_text(out, cell.number(), wb.date_system); break;
    case CellKind::Blank: break;
  }
}

bool needs_csv_quotes(std::string_view text) {
  for (const char c : text) {
    // Only these four bytes force quotes, so leading or trailing spaces are written without them.
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void append_csv_field(std::string_view text, ByteBuffer& out) {
  if (!needs_csv_quotes(text)) {
    out.append(text);
    return;
  }
  out.push('"');
  for (const char c : text) {
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') out.push('"');
    out.push(c);
  }
  out.push('"');
}

void append_markdown_cell(std::string_view text, ByteBuffer& out) {
  for (const char c : text) {
    // A pipe would end the cell, so it is escaped; a line feed would end the table row, so it
    // becomes a space. Every other byte, CR included, is copied unchanged.
    if (c == '|') {
      out.lit("\\|");
    } else if (c == '\n') {
      out.push(' ');
    } else {
      out.push(c);
    }
  }
}

// The greatest number of cells of any row.
uint64_t sheet_width(const ParsedSheet& sheet) {
  uint64_t widest = 0;
  for (size_t r = 0; r < sheet.row_ends.size(); ++r) {
    uint64_t width = 0;
    // Blank runs count by their length, so a row holding one text and a 3-blank run is 4 columns
    // wide. Left-out rows are not in row_ends and so never widen the table.
    for (size_t i = sheet.row_begin(r); i < sheet.row_ends[r]; ++i) width += sheet.cells[i].width();
    widest = std::max(widest, width);
  }
  return widest;
}

}  // namespace

void to_json(const ParsedWorkbook& workbook, ByteBuffer& out) {
  out.push('{');
  append_sheets(workbook, false, out);
  out.push('}');
}

void to_typed_json(const ParsedWorkbook& workbook, ByteBuffer& out) {
  out.lit("{\"schemaVersion\":\"1.0\",");
  append_sheets(workbook, true, out);
  out.push('}');
}

void to_csv(const ParsedWorkbook& workbook, const ParsedSheet& chosen, ByteBuffer& out) {
  const ParsedSheet& sheet = workbook.rows_of(chosen);
  sheet.for_each_row([&](size_t begin, size_t end) {
    bool comma = false;
    for (size_t i = begin; i < end; ++i) {
      const CellValue& cell = sheet.cells[i];
      if (cell.kind() == CellKind::Blank) {
        append_repeated(out, "", cell.blank_count(), comma);
        comma = comma || cell.blank_count() != 0;
        continue;
      }
      if (comma) out.push(',');
      comma = true;
      if (cell.kind() == CellKind::Text) {
        append_csv_field(cell.text(workbook.text_pool), out);
      } else {
        append_cell_text(workbook, cell, out);  // numbers, dates and booleans never need quotes
      }
    }
    out.push('\n');
  });
}

void to_markdown(const ParsedWorkbook& workbook, const ParsedSheet& chosen, ByteBuffer& out) {
  const ParsedSheet& sheet = workbook.rows_of(chosen);
  // A sheet with no rows writes nothing, not even a header or separator line.
  if (sheet.empty()) return;
  const uint64_t width = sheet_width(sheet);
  // Non-text cells are first rendered into this scratch buffer, so their text goes through the
  // same pipe and line-feed handling.
  ByteBuffer text;
  bool header = true;
  sheet.for_each_row([&](size_t begin, size_t end) {
    out.push('|');
    uint64_t column = 0;
    for (size_t i = begin; i < end; ++i) {
      const CellValue& cell = sheet.cells[i];
      if (cell.kind() == CellKind::Blank) {
        // Each blank column becomes an empty cell: two spaces and a pipe.
        for (uint64_t k = 0; k < cell.blank_count(); ++k) out.lit("  |");
        column += cell.blank_count();
        continue;
      }
      out.push(' ');
      if (cell.kind() == CellKind::Text) {
        append_markdown_cell(cell.text(workbook.text_pool), out);
      } else {
        text.clear();
        append_cell_text(workbook, cell, text);
        append_markdown_cell(text.view(), out);
      }
      out.lit(" |");
      ++column;
    }
    // Shorter rows are padded with empty cells up to the widest row, so every line has the same
    // number of columns.
    for (; column < width; ++column) out.lit("  |");
    out.push('\n');
    // The separator follows whichever row is visited first. When that is a left-out row, the
    // header is all blank cells.
    if (header) {
      header = false;
      out.push('|');
      for (uint64_t k = 0; k < width; ++k) out.lit(" --- |");
      out.push('\n');
    }
  });
}

Result<const ParsedSheet*> select_sheet(const ParsedWorkbook& workbook, std::optional<std::string_view> name) {
  if (name) {
    for (const ParsedSheet& sheet : workbook.sheets) {
      // Names compare byte for byte, so letter case matters, and of two sheets with the same name
      // the first one wins.
      if (sheet.name == *name) return &sheet;
    }
    std::string message = "no sheet named ";
    append_quoted(message, *name);
    return make_error(ErrorCode::SchemaViolation, std::move(message));
  }
  // Without a name, a workbook with no sheets is an error rather than an empty output.
  if (workbook.sheets.empty()) return make_error(ErrorCode::SchemaViolation, "workbook has no sheets");
  return &workbook.sheets.front();
}

}  // namespace sorvo::reader
