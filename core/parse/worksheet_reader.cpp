#include "core/parse/worksheet_reader.h"

#include <functional>

#include "core/parse/number_text.h"
#include "core/parse/text_escapes.h"
#include "core/parse/xml_scanner.h"

namespace sorvo::reader {

namespace {

enum class CellType : unsigned char { Numeric, Text, Error, Boolean, SharedString };

constexpr uint64_t kBeyondLastColumn = UINT64_MAX;
constexpr uint64_t kColumnLimit = 16384;  // XFD
constexpr uint64_t kRowLimit = 1048576;
constexpr uint64_t kNoRowNumber = 0;

CellType cell_type(const std::string_view* t) {
  if (t == nullptr) return CellType::Numeric;
  if (*t == "s") return CellType::SharedString;
  if (*t == "inlineStr" || *t == "str") return CellType::Text;
  if (*t == "e") return CellType::Error;
  if (*t == "b") return CellType::Boolean;
  return CellType::Numeric;
}

// The 0-based column named by the leading letters of a cell reference, or
// kBeyondLastColumn when they name a column past XFD. Digits and anything
// after the letters are not read.
uint64_t reference_column(std::string_view reference) {
  uint64_t column = 0;
  size_t letters = 0;
  for (const char c : reference) {
    uint64_t v = 0;
    if (c >= 'A' && c <= 'Z') {
      v = static_cast<uint64_t>(c - 'A' + 1);
    } else if (c >= 'a' && c <= 'z') {
      v = static_cast<uint64_t>(c - 'a' + 1);
    } else {
      break;
    }
    if (++letters > 3) return kBeyondLastColumn;
    column = column * 26 + v;
  }
  if (column > kColumnLimit) return kBeyondLastColumn;
  return column == 0 ? 0 : column - 1;
}

// A 1-based row number of the sheet (digits, optional leading plus), or
// kNoRowNumber when `text` is not one.
uint64_t row_number(std::string_view text) {
  uint64_t number = 0;
  if (!parse_unsigned(text, number) || number > kRowLimit) return kNoRowNumber;
  return number;
}

// The row number after the column letters of a cell reference, or
// kNoRowNumber when what follows the letters is not one.
uint64_t reference_row(std::string_view reference) {
  size_t letters = 0;
  while (letters < reference.size() && ((reference[letters] >= 'A' && reference[letters] <= 'Z') ||
                                        (reference[letters] >= 'a' && reference[letters] <= 'z'))) {
    ++letters;
  }
  const std::string_view digits = reference.substr(letters);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return kNoRowNumber;
  return row_number(digits);
}

// The text of the current cell. A single run of text that needed no
// decoding stays a view into the part; anything more is copied.
class ValueText {
 public:
  explicit ValueText(std::string_view part) : part_(part) {}
  void clear() {
    view_ = {};
    owned_ = false;
  }
  void append(std::string_view text) {
    if (text.empty()) return;
    if (!owned_) {
      if (view_.empty() && std::less_equal<const char*>()(part_.data(), text.data()) &&
          std::less_equal<const char*>()(text.data() + text.size(), part_.data() + part_.size())) {
        view_ = text;
        return;
      }
      buffer_.clear();
      buffer_.append(view_);
      owned_ = true;
    }
    buffer_.append(text);
  }
  std::string_view get() const { return owned_ ? buffer_.view() : view_; }

 private:
  std::string_view part_;
  std::string_view view_;
  ByteBuffer buffer_;
  bool owned_ = false;
};

class WorksheetReader {
 public:
  WorksheetReader(std::string_view xml, const CellContext& context, CellSink& sink)
      : xml_(xml), context_(context), sink_(sink), value_(xml) {}

  void run() {
    XmlScanner scanner(xml_);
    for (;;) {
      const XmlToken token = scanner.next();
      switch (token.kind) {
        case XmlTokenKind::End:
          discard_pending_row();  // a row that no </row> closed
          return;
        case XmlTokenKind::Text:
          if (in_text_ || (in_value_ && (type_ == CellType::Text || type_ == CellType::Error))) {
            value_.append(unescape_text(token.text, unescaped_));
          } else if (in_value_) {
            value_.append(token.text);
          }
          break;
        case XmlTokenKind::StartTag: start_tag(token); break;
        case XmlTokenKind::EndTag: end_tag(token.name); break;
      }
    }
  }

 private:
  void start_tag(const XmlToken& token) {
    const std::string_view name = token.name;
    if (name.size() == 1) {
      if (name[0] == 'c') {
        start_cell(token);
      } else if (name[0] == 'v') {
        value_.clear();
        in_value_ = !token.self_closing;  // an empty <v/> has no text to collect
      } else if (name[0] == 't') {
        if (!token.self_closing) in_text_ = true;
      }
    } else if (name == "row") {
      discard_pending_row();
      const std::string_view* r = token.self_closing ? nullptr : token.attribute("r");
      if (r != nullptr) number_row(row_number(*r));
    }
  }

  void start_cell(const XmlToken& token) {
    // The first r, s and t attributes, found in one pass.
    const std::string_view* r = nullptr;
    const std::string_view* s = nullptr;
    const std::string_view* t = nullptr;
    for (size_t i = 0; i < token.attribute_count; ++i) {
      const XmlAttribute& a = token.attributes[i];
      if (a.name.size() != 1) continue;
      if (a.name[0] == 'r' && r == nullptr) r = &a.value;
      if (a.name[0] == 's' && s == nullptr) s = &a.value;
      if (a.name[0] == 't' && t == nullptr) t = &a.value;
    }
    // A row that does not say its number takes it from its first cell that does.
    if (pending_number_ == kNoRowNumber && r != nullptr) number_row(reference_row(*r));
    column_ = r ? reference_column(*r) : kBeyondLastColumn;
    if (column_ == kBeyondLastColumn) column_ = row_width_;
    style_ = 0;
    if (s != nullptr && !parse_unsigned(*s, style_)) style_ = 0;
    type_ = cell_type(t);
    value_.clear();
    in_value_ = in_text_ = false;
    if (token.self_closing) finish_cell();
  }

  void end_tag(std::string_view name) {
    if (name.size() == 1) {
      if (name[0] == 'v') {
        in_value_ = false;
      } else if (name[0] == 't') {
        in_text_ = false;
      } else if (name[0] == 'c') {
        finish_cell();
      }
    } else if (name == "row") {
      end_row();
    }
  }

  // Places the pending row at its number, once known: the rows the part
  // leaves out before it are handed over as empty rows, so that every row
  // keeps its position. A number at or before the rows already read puts
  // the row after them.
  void number_row(uint64_t number) {
    if (number == kNoRowNumber) return;
    pending_number_ = number;
    if (number - 1 > rows_read_) {
      skipped_ = number - 1 - rows_read_;
      sink_.skip_rows(skipped_);
      pending_ = true;
    }
  }

  void end_row() {
    sink_.end_row();
    rows_read_ += skipped_ + 1;
    row_width_ = 0;
    pending_number_ = kNoRowNumber;
    skipped_ = 0;
    pending_ = false;
  }

  void discard_pending_row() {
    if (pending_) sink_.discard_row();
    row_width_ = 0;
    pending_number_ = kNoRowNumber;
    skipped_ = 0;
    pending_ = false;
  }

  // Places the cell at its column: blanks fill the gap before it; a column
  // at or before the end of the row puts it at the end.
  void finish_cell() {
    const uint64_t gap = column_ > row_width_ ? column_ - row_width_ : 0;
    row_width_ += gap + 1;
    pending_ = true;
    const std::string_view text = value_.get();
    switch (type_) {
      case CellType::Text:
      case CellType::Error:
        if (text.empty()) return sink_.blanks(gap + 1);
        pad(gap);
        return sink_.text(text, type_ == CellType::Error);
      case CellType::Boolean:
        pad(gap);
        return sink_.value(CellValue::boolean(text == "1"));
      case CellType::SharedString: {
        uint64_t index = 0;
        const auto& strings = *context_.shared_strings;
        if (text.empty() || !parse_unsigned(text, index) || index >= strings.size()) return sink_.blanks(gap + 1);
        pad(gap);
        return sink_.value(CellValue::text(strings[index].offset, strings[index].length));
      }
      case CellType::Numeric: break;
    }
    if (text.empty()) return sink_.blanks(gap + 1);
    pad(gap);
    double number = 0;
    if (!parse_number(text, number)) return sink_.text(text, false);
    const auto& dates = *context_.date_styles;
    if (style_ < dates.size() && dates[style_]) return sink_.value(CellValue::date(number));
    sink_.value(CellValue::number(number));
  }

  void pad(uint64_t gap) {
    if (gap != 0) sink_.blanks(gap);
  }

  std::string_view xml_;
  const CellContext& context_;
  CellSink& sink_;
  uint64_t rows_read_ = 0;  // rows of the sheet so far, left-out ones included
  uint64_t row_width_ = 0;
  uint64_t pending_number_ = kNoRowNumber;  // 1-based, once known
  uint64_t skipped_ = 0;                    // rows left out before the pending row
  bool pending_ = false;  // cells or left-out rows handed over since the last row ended
  // The cell being read.
  CellType type_ = CellType::Numeric;
  uint64_t style_ = 0;
  uint64_t column_ = 0;
  ValueText value_;
  ByteBuffer unescaped_;  // a text token with its escapes decoded
  bool in_value_ = false;
  bool in_text_ = false;
};

}  // namespace

void read_worksheet(std::string_view xml, const CellContext& context, CellSink& sink) {
  WorksheetReader(xml, context, sink).run();
}

}  // namespace sorvo::reader
