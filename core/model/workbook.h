// The workbook description that every write path consumes.
//
// Records mirror the JSON schema field for field. Every optional field is a
// std::optional so that "absent" never collides with a default. Cells are kept
// compact (24 bytes each) in a CellStore: their texts live in one shared text
// pool and their styles and formats in interned side tables, so a sheet of a
// million cells costs little more than its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvo {

enum class HorizontalAlign : uint8_t { Left, Center, Right };
enum class VerticalAlign : uint8_t { Top, Middle, Bottom };
enum class BorderStyle : uint8_t { Thin, Medium, Thick, Double };
enum class NegativeStyle : uint8_t { Red, Parens, Minus, RedParens };
enum class DateKind : uint8_t { Date, DateTime, MonthYear };

struct Font {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<double> size;
  std::optional<std::string> color;
  std::optional<std::string> name;
  bool operator==(const Font&) const = default;
};

struct Align {
  std::optional<HorizontalAlign> horizontal;
  std::optional<VerticalAlign> vertical;
  std::optional<bool> wrap;
  bool operator==(const Align&) const = default;
};

struct BorderEdge {
  std::optional<BorderStyle> style;
  std::optional<std::string> color;
  bool operator==(const BorderEdge&) const = default;
};

struct Border {
  std::optional<BorderEdge> top;
  std::optional<BorderEdge> bottom;
  std::optional<BorderEdge> left;
  std::optional<BorderEdge> right;
  bool operator==(const Border&) const = default;
};

struct CellStyle {
  std::optional<Font> font;
  std::optional<std::string> fill;
  std::optional<Align> align;
  std::optional<Border> border;
  bool empty() const { return !font && !fill && !align && !border; }
  bool operator==(const CellStyle&) const = default;
};

struct NumberFormat {
  std::optional<uint32_t> decimals;
  std::optional<bool> grouped;
  std::optional<NegativeStyle> negative;
  std::optional<std::string> raw;
  bool operator==(const NumberFormat&) const = default;
};

struct DateFormat {
  std::optional<DateKind> kind;
  std::optional<std::string> raw;
  bool operator==(const DateFormat&) const = default;
};

struct CurrencyFormat {
  std::string code;
  std::optional<std::string> locale;
  std::optional<uint32_t> decimals;
  std::optional<NegativeStyle> negative;
  std::optional<bool> symbol;
  bool operator==(const CurrencyFormat&) const = default;
};

struct Freeze {
  std::optional<uint32_t> rows;
  std::optional<uint32_t> cols;
};

struct Outline {
  std::optional<bool> columns_collapsed;
};

struct Column {
  std::optional<std::string> key;
  std::optional<double> width;
  std::optional<uint32_t> outline_level;
  std::optional<bool> hidden;
  std::optional<CellStyle> style;
};

enum class CellType : uint8_t { String, Number, Currency, Percent, Date, Boolean, Blank };

// One cell. Which payload field holds the value depends on `type`:
// String and text dates use the text pool; Number, Percent and numeric dates
// use `number`; Currency uses `minor_units`; Boolean uses `boolean`.
struct Cell {
  static constexpr uint8_t kHasStyle = 1;   // `style` indexes CellStore::styles
  static constexpr uint8_t kHasFormat = 2;  // `format` holds the variant's format
  static constexpr uint8_t kDateText = 4;   // a date given as text

  CellType type = CellType::Blank;
  uint8_t flags = 0;
  uint32_t style = 0;
  // Number: index into number_formats; Date: index into date_formats;
  // Currency: index into currencies (always present); Percent: the decimals.
  uint32_t format = 0;
  uint32_t text_length = 0;
  union {
    double number;
    int64_t minor_units;
    uint64_t text_offset;
    bool boolean;
  };

  Cell() : number(0) {}
  bool has_style() const { return flags & kHasStyle; }
  bool has_format() const { return flags & kHasFormat; }
};

// Owns the cells of a run of rows together with their texts, styles and
// formats. Styles and formats are interned, so a format repeated on every
// cell of a column is stored once.
class CellStore {
 public:
  CellStore();

  std::vector<Cell> cells;

  std::string_view text_of(const Cell& cell) const {
    return std::string_view(text_.data() + cell.text_offset, cell.text_length);
  }
  const CellStyle& style_of(const Cell& cell) const { return styles_[cell.style]; }
  const NumberFormat& number_format_of(const Cell& cell) const { return number_formats_[cell.format]; }
  const DateFormat& date_format_of(const Cell& cell) const { return date_formats_[cell.format]; }
  const CurrencyFormat& currency_of(const Cell& cell) const { return currencies_[cell.format]; }

  // Stores `text` in the pool and points `cell` at it.
  void set_text(Cell& cell, std::string_view text);
  // Settles a date cell given as text, whose text was the last one stored:
  // a text that converts becomes its serial (the text is dropped), one that
  // does not becomes the string cell it is written as. The output is the
  // same either way; the store just holds less.
  void settle_date_text(Cell& cell);
  uint32_t add_style(const CellStyle& style);
  uint32_t add_number_format(const NumberFormat& format);
  uint32_t add_date_format(const DateFormat& format);
  uint32_t add_currency(const CurrencyFormat& format);

  // Empties the store; the generation changes so that caches keyed on
  // (store, index) notice that the indices mean something new. Generations
  // are unique in the process: a store made later at the same address (the
  // next call's) never passes for an earlier one.
  void clear();
  uint64_t generation() const { return generation_; }
  // Drops the cells and their texts but keeps the interned styles and
  // formats, whose indices stay valid.
  void clear_cells() {
    cells.clear();
    text_.clear();
  }

 private:
  uint64_t generation_ = 0;
  std::string text_;
  std::vector<CellStyle> styles_;
  std::vector<NumberFormat> number_formats_;
  std::vector<DateFormat> date_formats_;
  std::vector<CurrencyFormat> currencies_;
  // Interning maps: the binary encoding of a record to its index.
  std::unordered_map<std::string, uint32_t> style_ids_, number_ids_, date_ids_, currency_ids_;
  std::string scratch_;
};

struct Row {
  uint32_t first_cell = 0;  // index of the row's first cell in its CellStore
  uint32_t cell_count = 0;
  std::optional<uint32_t> outline_level;
  std::optional<double> height;
  std::optional<bool> is_total;
};

struct Sheet {
  std::string name;
  std::vector<Column> columns;
  std::vector<Row> rows;
  CellStore store;  // the cells of `rows`
  std::vector<std::string> merges;
  std::optional<Freeze> freeze;
  std::optional<Outline> outline;
};

struct Workbook {
  std::optional<std::string> schema_version;
  std::optional<std::string> locale;
  std::vector<Sheet> sheets;
};

}  // namespace sorvo
