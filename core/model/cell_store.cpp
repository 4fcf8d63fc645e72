/*
 * Keeps cell texts in one shared buffer and interns styles and formats into tables, returning each
 * value's index. The interning key is a byte encoding in which absent fields, present fields and
 * the boundaries between strings all stay distinct. Date cells that hold text are settled either
 * to a serial number or back to strings. Each store carries a generation number from a
 * process-wide counter, and `clear` renews it along with emptying every table.
 */
#include <atomic>
#include <cstring>

#include "core/model/date_value.h"
#include "core/model/workbook.h"

namespace sorvo {

namespace {

// A compact, unambiguous binary encoding of a record, used as the interning
// key: equal records encode to equal bytes and different records differ.
class KeyEncoder {
 public:
  explicit KeyEncoder(std::string& out) : out_(out) { out_.clear(); }

  // A presence byte separates an absent field from a present one, so the bytes that follow cannot
  // be mistaken for another field.
  void flag(bool present) { out_ += present ? '\1' : '\0'; }
  template <class E>
  void opt_small(const std::optional<E>& v) {
    // Absent is 0 and a value is stored as one more than its integer value, so a value of 0
    // encodes as 1 and cannot collide with absent.
    out_ += v ? static_cast<char>(1 + static_cast<int>(*v)) : '\0';
  }
  void opt_u32(const std::optional<uint32_t>& v) {
    flag(v.has_value());
    if (v) raw(&*v, sizeof *v);
  }
  void opt_double(const std::optional<double>& v) {
    flag(v.has_value());
    if (v) raw(&*v, sizeof *v);
  }
  // The length prefix keeps concatenations apart: "ab" then "c" encodes differently from "a" then
  // "bc".
  void text(std::string_view s) {
    const auto n = static_cast<uint32_t>(s.size());
    raw(&n, sizeof n);
    out_.append(s);
  }
  void opt_text(const std::optional<std::string>& v) {
    flag(v.has_value());
    if (v) text(*v);
  }

 private:
  void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string& out_;
};

// An absent edge is a single 0 byte; a present one adds its style and colour.
void encode_edge(KeyEncoder& k, const std::optional<BorderEdge>& e) {
  k.flag(e.has_value());
  if (!e) return;
  k.opt_small(e->style);
  k.opt_text(e->color);
}

void encode(KeyEncoder& k, const CellStyle& s) {
  k.flag(s.font.has_value());
  if (s.font) {
    k.opt_small(s.font->bold);
    k.opt_small(s.font->italic);
    k.opt_double(s.font->size);
    k.opt_text(s.font->color);
    k.opt_text(s.font->name);
  }
  k.opt_text(s.fill);
  k.flag(s.align.has_value());
  if (s.align) {
    k.opt_small(s.align->horizontal);
    k.opt_small(s.align->vertical);
    k.opt_small(s.align->wrap);
  }
  k.flag(s.border.has_value());
  if (s.border) {
    encode_edge(k, s.border->top);
    encode_edge(k, s.border->bottom);
    encode_edge(k, s.border->left);
    encode_edge(k, s.border->right);
  }
}

void encode(KeyEncoder& k, const NumberFormat& f) {
  k.opt_u32(f.decimals);
  k.opt_small(f.grouped);
  k.opt_small(f.negative);
  k.opt_text(f.raw);
}

void encode(KeyEncoder& k, const DateFormat& f) {
  k.opt_small(f.kind);
  k.opt_text(f.raw);
}

void encode(KeyEncoder& k, const CurrencyFormat& f) {
  k.text(f.code);
  k.opt_text(f.locale);
  k.opt_u32(f.decimals);
  k.opt_small(f.negative);
  k.opt_small(f.symbol);
}

// The counter starts at 0, so the first generation is 1. A relaxed order suffices because only the
// uniqueness of each value matters.
uint64_t next_generation() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
uint32_t intern(const T& value, std::vector<T>& table, std::unordered_map<std::string, uint32_t>& ids,
                std::string& scratch) {
  // `scratch` is reused across calls, and the encoder clears it first.
  KeyEncoder k(scratch);
  encode(k, value);
  auto it = ids.find(scratch);
  // A duplicate value returns the index it was given before and leaves the table unchanged.
  if (it != ids.end()) return it->second;
  // The index is the value's position in its table, so the first distinct value gets 0, the next
  // 1, and so on.
  const auto index = static_cast<uint32_t>(table.size());
  table.push_back(value);
  ids.emplace(scratch, index);
  return index;
}

}  // namespace

CellStore::CellStore() : generation_(next_generation()) {}

void CellStore::set_text(Cell& cell, std::string_view text) {
  // The text is appended to the shared buffer, and the cell keeps its offset and length there.
  cell.text_offset = text_.size();
  cell.text_length = static_cast<uint32_t>(text.size());
  text_.append(text);
}

void CellStore::settle_date_text(Cell& cell) {
  // Only date cells still carrying their text are settled; any other cell is left as it is.
  if (cell.type != CellType::Date || !(cell.flags & Cell::kDateText)) return;
  const auto serial = date_text_serial(text_of(cell));
  if (!serial) {
    // Text that is not a valid date stays as a plain string and loses its date format flag.
    cell.type = CellType::String;
    cell.flags &= static_cast<uint8_t>(~(Cell::kDateText | Cell::kHasFormat));
    return;
  }
  // The text's bytes are reclaimed only if they are the last in the buffer. For example, offset
  // 10, length 10 and a buffer of 20 truncate it to 10; otherwise the bytes stay unused.
  if (cell.text_offset + cell.text_length == text_.size()) text_.resize(cell.text_offset);
  cell.flags &= static_cast<uint8_t>(~Cell::kDateText);
  cell.text_length = 0;
  // The cell now holds its serial number, and its text length is 0.
  cell.number = *serial;
}

uint32_t CellStore::add_style(const CellStyle& style) { return intern(style, styles_, style_ids_, scratch_); }
uint32_t CellStore::add_number_format(const NumberFormat& format) {
  return intern(format, number_formats_, number_ids_, scratch_);
}
uint32_t CellStore::add_date_format(const DateFormat& format) {
  return intern(format, date_formats_, date_ids_, scratch_);
}
uint32_t CellStore::add_currency(const CurrencyFormat& format) {
  return intern(format, currencies_, currency_ids_, scratch_);
}

void CellStore::clear() {
  // Taking a new generation makes a store's generation differ before and after it is cleared.
  generation_ = next_generation();
  cells.clear();
  text_.clear();
  styles_.clear();
  number_formats_.clear();
  date_formats_.clear();
  currencies_.clear();
  style_ids_.clear();
  number_ids_.clear();
  date_ids_.clear();
  currency_ids_.clear();
}

}  // namespace sorvo
