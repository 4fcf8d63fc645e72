// The JSON-text source of the schema reader, over simdjson On-Demand.
#include "core/model/json_text.h"

#include <simdjson.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/model/json_tape_source.h"
#include "core/model/schema_reader.h"

namespace sorvo {

namespace {

namespace od = simdjson::ondemand;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

std::string_view syntax_description(simdjson::error_code e) {
  switch (e) {
    case simdjson::STRING_ERROR: return "invalid string";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "invalid literal";
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::NUMBER_OUT_OF_RANGE: return "number out of range";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::EMPTY: return "EOF while parsing a value";
    case simdjson::UNESCAPED_CHARS: return "control character (\\u0000-\\u001F) found while parsing a string";
    case simdjson::UNCLOSED_STRING: return "EOF while parsing a string";
    case simdjson::DEPTH_ERROR: return "recursion limit exceeded";
    case simdjson::TRAILING_CONTENT: return "trailing characters";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "EOF while parsing a list or object";
    case simdjson::CAPACITY: return "input too large";
    case simdjson::MEMALLOC: return "out of memory";
    default: return "invalid JSON syntax";
  }
}

// Appends " at line L column C" (both from 1; columns count characters) for
// the byte `offset` of `text`.
void append_position(std::string& message, const char* text, size_t offset) {
  size_t line = 1, column = 1;
  for (const char* p = text; p < text + offset; ++p) {
    if (*p == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++column;
    }
  }
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Where a fault of the structural pass lies: the first byte that is not
// valid UTF-8, the first raw control character inside a string, or the
// opening quote of a string left open; the end of the text otherwise.
size_t fault_offset(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool in_string = false;
  size_t string_start = 0;
  size_t i = 0;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (in_string) {
        if (c < 0x20) return i;
        if (c == '\\') {
          i += 2;
          continue;
        }
        if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
        string_start = i;
      }
      ++i;
      continue;
    }
    const size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > length) return i;
    for (size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    const uint32_t cp = n == 2 ? ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
                        : n == 3 ? ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)
                                 : ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                       (s[i + 3] & 0x3Fu);
    const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n;
  }
  return in_string ? string_start : length;
}

// Parses a padded text holding a JSON array whole, to the parser's tape.
// The depth limit is the one the positioned read applies to skipped values,
// so that whatever parses here also reads there. False on any fault.
bool parse_array_tape(simdjson::dom::parser& tape, const char* text, size_t length, simdjson::dom::element& root) {
  if (tape.capacity() < length || tape.max_depth() != kMaxJsonDepth) {
    if (tape.allocate(length, kMaxJsonDepth) != simdjson::SUCCESS) return false;
  }
  if (tape.parse(reinterpret_cast<const uint8_t*>(text), length, false).get(root) != simdjson::SUCCESS) return false;
  return root.type() == simdjson::dom::element_type::ARRAY;
}

class JsonTextSource {
 public:
  struct Value {
    od::value v;
    od::object obj;
    bool object_started = false;
    std::optional<JsonKind> kind;
  };

  JsonTextSource(od::document& doc, const char* text, size_t length, ErrorCode syntax_code)
      : doc_(doc), base_(text), length_(length), syntax_code_(syntax_code) {}

  Status kind(Value& v, JsonKind& out) {
    if (v.kind) {
      out = *v.kind;
      return {};
    }
    od::json_type t;
    if (auto e = v.v.type().get(t)) return syntax(e);
    switch (t) {
      case od::json_type::array: out = JsonKind::Array; break;
      case od::json_type::object: out = JsonKind::Object; break;
      case od::json_type::number: out = JsonKind::Number; break;
      case od::json_type::string: out = JsonKind::String; break;
      case od::json_type::boolean: out = JsonKind::Bool; break;
      case od::json_type::null: {
        // The type is guessed from the first character: make sure it is null.
        bool is_null = false;
        if (auto e = v.v.is_null().get(is_null)) return syntax(e);
        if (!is_null) return syntax(simdjson::N_ATOM_ERROR);
        out = JsonKind::Null;
        break;
      }
    }
    v.kind = out;
    return {};
  }

  Status get_bool(Value& v, bool& out) {
    if (auto e = v.v.get_bool().get(out)) return syntax(e);
    return {};
  }

  Status get_number(Value& v, JsonNumber& out) {
    od::number n;
    const simdjson::error_code e = v.v.get_number().get(n);
    if (e == simdjson::SUCCESS && n.get_number_type() == od::number_type::signed_integer) {
      out.kind = JsonNumber::Kind::Int;
      out.i = n.get_int64();
    } else if (e == simdjson::SUCCESS && n.get_number_type() == od::number_type::unsigned_integer) {
      out.kind = JsonNumber::Kind::UInt;
      out.u = n.get_uint64();
    } else {
      // Everything else reads as a float: integers too large for 64 bits
      // too. number() gives 0 for a float of more than 19 digits, which
      // get_double() reads right; get_double() in turn refuses an exponent
      // of many digits, which JSON allows and read_double() reads.
      out.kind = JsonNumber::Kind::Float;
      if (auto de = v.v.get_double().get(out.d)) {
        if (!read_double(v.v.raw_json_token(), out.d)) return syntax(e ? e : de);
      }
    }
    return {};
  }

  Status get_string(Value& v, std::string_view& out) {
    // A string without escapes is read where it stands in the text, which
    // stays alive for the whole read; only escaped strings are decoded.
    const std::string_view token = v.v.raw_json_token();
    if (!token.empty() && token.front() == '"' && in_place(token.data() + 1, out)) {
      od::raw_json_string consumed;
      if (auto e = v.v.get_raw_json_string().get(consumed)) return syntax(e);
      return {};
    }
    if (auto e = v.v.get_string().get(out)) return syntax(e);
    return {};
  }

  template <class F>
  Status each_element(Value& v, F&& f) {
    od::array array;
    if (auto e = v.v.get_array().get(array)) return syntax(e);
    for (auto element : array) {
      Value ev;
      if (auto e = std::move(element).get(ev.v)) return syntax(e);
      SORVO_TRY(f(ev));
    }
    return {};
  }

  template <class F>
  Status each_field(Value& v, F&& f) {
    SORVO_TRY(start_object(v));
    for (auto field_result : v.obj) {
      od::field field;
      if (auto e = std::move(field_result).get(field)) return syntax(e);
      // Keys without escapes are read in place; only escaped ones are decoded.
      std::string_view key;
      if (!in_place(field.key().raw(), key)) {
        if (auto e = field.unescaped_key().get(key)) return syntax(e);
      }
      Value fv;
      fv.v = field.value();
      SORVO_TRY(f(key, fv));
    }
    return {};
  }

  // Looks `key` up without consuming the object and, when found, calls
  // read(value) on its value.
  template <class F>
  Status find_field(Value& v, std::string_view key, bool& found, F&& read) {
    SORVO_TRY(start_object(v));
    od::value field_value;
    auto e = v.obj.find_field_unordered(key).get(field_value);
    found = e == simdjson::SUCCESS;
    if (e != simdjson::SUCCESS && e != simdjson::NO_SUCH_FIELD) return syntax(e);
    if (!found) {
      // The fast lookup compares raw keys; a key written with escapes is
      // found by decoding every key.
      bool ignored;
      if (auto re = v.obj.reset().get(ignored)) return syntax(re);
      for (auto field_result : v.obj) {
        od::field field;
        if (auto fe = std::move(field_result).get(field)) return syntax(fe);
        std::string_view k;
        if (auto fe = field.unescaped_key().get(k)) return syntax(fe);
        if (k == key) {
          field_value = field.value();
          found = true;
          break;
        }
      }
    }
    if (found) {
      Value fv;
      fv.v = field_value;
      SORVO_TRY(read(fv));
    }
    bool ignored;
    if (auto re = v.obj.reset().get(ignored)) return syntax(re);
    return {};
  }

  Status rewind(Value& v) {
    if (!v.object_started) return {};
    bool ignored;
    if (auto e = v.obj.reset().get(ignored)) return syntax(e);
    return {};
  }

  Status skip(Value& v) { return skip_at(v, 0); }

  SorvoXlsxError fault(std::string message) { return located(ErrorCode::SchemaViolation, std::move(message)); }

  // The rows of a sheet, read in batches: each batch of rows is skipped over
  // here (which only follows the structure), then parsed again whole and read
  // from the parse, which costs a fraction of reading the text value by value.
  // `row_done(row)` gets each row, its cells in `store`. Anything unexpected
  // sets `refused`, and the caller reads the rows the positioned way instead.
  static constexpr bool kReadsRowBatches = true;
  template <class F>
  Status read_row_batches(Value& v, CellStore& store, bool& refused, F&& row_done) {
    refused = true;  // until the last batch is read
    JsonKind k;
    if (kind(v, k).failed() || k != JsonKind::Array) return {};
    od::array rows;
    if (v.v.get_array().get(rows) != simdjson::SUCCESS) return {};
    const char* begin = nullptr;
    const char* end = nullptr;
    for (auto element : rows) {
      od::value row;
      od::json_type type;
      if (std::move(element).get(row) != simdjson::SUCCESS || row.type().get(type) != simdjson::SUCCESS) return {};
      std::string_view raw;
      simdjson::error_code e = simdjson::INCORRECT_TYPE;
      if (type == od::json_type::object) {
        od::object object;
        e = row.get_object().get(object);
        if (!e) e = object.raw_json().get(raw);
      } else if (type == od::json_type::array) {
        od::array array;
        e = row.get_array().get(array);
        if (!e) e = array.raw_json().get(raw);
      }
      if (e) return {};
      if (begin == nullptr) begin = raw.data();
      end = raw.data() + raw.size();
      if (static_cast<size_t>(end - begin) >= kRowBatchBytes) {
        if (!read_batch(begin, end, store, row_done)) return {};
        begin = nullptr;
      }
    }
    if (begin != nullptr && !read_batch(begin, end, store, row_done)) return {};
    refused = false;
    return {};
  }

  SorvoXlsxError syntax(simdjson::error_code e) {
    return located(syntax_code_, std::string(syntax_description(e)));
  }

 private:
  static constexpr size_t kRowBatchBytes = 256 << 10;

  // A JSON number token (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
  // trailing whitespace allowed) read as a finite double.
  static bool read_double(std::string_view token, double& out) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
      token.remove_suffix(1);
    }
    const auto digits = [&](size_t& i) {
      const size_t start = i;
      while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
      return i > start;
    };
    size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0') {
      ++i;
    } else if (!digits(i)) {
      return false;
    }
    if (i < token.size() && token[i] == '.' && !digits(++i)) return false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
      ++i;
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
      if (!digits(i)) return false;
    }
    if (i != token.size()) return false;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), out);
    if (result.ptr != token.data() + token.size()) return false;
    if (result.ec == std::errc()) return std::isfinite(out);
    if (result.ec != std::errc::result_out_of_range || !tiny(token)) return false;  // too large
    out = token.front() == '-' ? -0.0 : 0.0;  // too small: zero, as the parser reads it elsewhere
    return true;
  }

  // Whether a number token out of the double range is below it (rather than
  // above): the decimal order of its first significant digit plus its
  // exponent is negative.
  static bool tiny(std::string_view token) {
    size_t i = token.front() == '-' ? 1 : 0;
    long order = 0;
    bool found = false;
    long integer_digits = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (found || token[i] != '0') {
        found = true;
        ++integer_digits;
      }
    }
    order = integer_digits - 1;
    if (i < token.size() && token[i] == '.') {
      for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        if (!found) {
          --order;
          if (token[i] != '0') found = true;
        }
      }
    }
    long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
      ++i;
      const bool negative = i < token.size() && token[i] == '-';
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
      for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1000000000L);
      if (negative) exponent = -exponent;
    }
    return order + exponent < 0;
  }

  // Parses the rows in [begin, end) (elements of an array, with the commas
  // between them) as one array and reads each row; false on any fault.
  template <class F>
  bool read_batch(const char* begin, const char* end, CellStore& store, F&& row_done) {
    const size_t length = static_cast<size_t>(end - begin) + 2;
    if (batch_capacity_ < length + simdjson::SIMDJSON_PADDING) {
      batch_capacity_ = length + simdjson::SIMDJSON_PADDING;
      batch_.reset(new char[batch_capacity_]);
    }
    batch_[0] = '[';
    std::memcpy(batch_.get() + 1, begin, length - 2);
    batch_[length - 1] = ']';
    std::memset(batch_.get() + length, 0, simdjson::SIMDJSON_PADDING);
    if (!tape_) tape_ = std::make_unique<simdjson::dom::parser>();
    simdjson::dom::element root;
    simdjson::dom::array rows;
    if (!parse_array_tape(*tape_, batch_.get(), length, root) || root.get_array().get(rows)) return false;
    JsonTapeSource source;
    SchemaReader<JsonTapeSource> reader(source);
    for (simdjson::dom::element element : rows) {
      JsonTapeSource::Value value{element};
      Row row;
      store.clear_cells();
      if (reader.read_row(value, row, store).failed()) return false;
      row_done(row);
    }
    return true;
  }

  // A string token without escapes, read where it stands: `start` is just
  // past its opening quote (the structural pass guarantees a closing one).
  static bool in_place(const char* start, std::string_view& out) {
    const char* end = start;
    while (*end != '"' && *end != '\\' && static_cast<unsigned char>(*end) >= 0x20) ++end;
    if (*end != '"') return false;  // escapes or a stray control character: decode properly
    out = std::string_view(start, static_cast<size_t>(end - start));
    return true;
  }

  Status start_object(Value& v) {
    if (!v.object_started) {
      if (auto e = v.v.get_object().get(v.obj)) return syntax(e);
      v.object_started = true;
    }
    return {};
  }

  Status skip_at(Value& v, int depth) {
    if (depth > kMaxJsonDepth) return syntax(simdjson::DEPTH_ERROR);
    JsonKind k;
    SORVO_TRY(kind(v, k));
    switch (k) {
      case JsonKind::Null: return {};
      case JsonKind::Bool: {
        bool b;
        return get_bool(v, b);
      }
      case JsonKind::Number: {
        JsonNumber n;
        return get_number(v, n);
      }
      case JsonKind::String: {
        std::string_view s;
        return get_string(v, s);
      }
      case JsonKind::Array: return each_element(v, [&](Value& e) { return skip_at(e, depth + 1); });
      case JsonKind::Object:
        return each_field(v, [&](std::string_view, Value& e) { return skip_at(e, depth + 1); });
    }
    return {};
  }

  SorvoXlsxError located(ErrorCode code, std::string message) {
    const char* location = nullptr;
    if (doc_.current_location().get(location) != simdjson::SUCCESS || location < base_ ||
        location > base_ + length_) {
      location = base_ + length_;
    }
    append_position(message, base_, static_cast<size_t>(location - base_));
    return make_error(code, std::move(message));
  }

  od::document& doc_;
  const char* base_;
  size_t length_;
  ErrorCode syntax_code_;
  std::unique_ptr<simdjson::dom::parser> tape_;  // for row batches, made on first use
  std::unique_ptr<char[]> batch_;
  size_t batch_capacity_ = 0;
};

// Parses `text` and calls read(source, root value). Scalars at the root are
// reported as a type fault against `expected`.
template <class F>
Status with_json_root(od::parser& parser, simdjson::padded_string_view padded, ErrorCode syntax_code,
                      std::string_view expected, F&& read) {
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc)) {
    if (e == simdjson::MEMALLOC) return out_of_memory();
    // The structural pass found the fault before any value was read. A
    // schema fault earlier in the text still comes first: read the text up
    // to the fault and report what that read finds, if it is a schema fault.
    const size_t offset = fault_offset(padded.data(), padded.length());
    if (offset > 0 && offset < padded.length()) {
      simdjson::padded_string prefix(padded.data(), offset);
      if (prefix.size() != offset) return out_of_memory();  // the copy could not be had
      od::parser prefix_parser;
      Status before = with_json_root(prefix_parser, prefix, ErrorCode::InvalidJson, expected, read);
      if (before.failed() && (before.error().code == ErrorCode::SchemaViolation ||
                              before.error().code == ErrorCode::ReadAgain)) {
        return before;
      }
    }
    std::string message(syntax_description(e));
    append_position(message, padded.data(), offset);
    return make_error(syntax_code, std::move(message));
  }
  JsonTextSource source(doc, padded.data(), padded.length(), syntax_code);
  od::json_type t;
  if (auto e = doc.type().get(t)) return source.syntax(e);
  if (t != od::json_type::object && t != od::json_type::array) {
    // A scalar document: describe it the way a type fault does.
    bool b = false;
    JsonNumber n;
    std::string_view s;
    JsonKind kind = JsonKind::Null;
    simdjson::error_code e = simdjson::SUCCESS;
    if (t == od::json_type::boolean) {
      kind = JsonKind::Bool;
      e = doc.get_bool().get(b);
    } else if (t == od::json_type::number) {
      kind = JsonKind::Number;
      od::number num;
      e = doc.get_number().get(num);
      if (!e) {
        if (num.is_int64()) {
          n.i = num.get_int64();
        } else if (num.is_uint64()) {
          n.kind = JsonNumber::Kind::UInt;
          n.u = num.get_uint64();
        } else {
          n.kind = JsonNumber::Kind::Float;
          e = doc.get_double().get(n.d);  // number() gives 0 for floats of many digits
        }
      }
    } else if (t == od::json_type::string) {
      kind = JsonKind::String;
      e = doc.get_string().get(s);
    } else {
      bool is_null = false;
      e = doc.is_null().get(is_null);
      if (!e && !is_null) e = simdjson::N_ATOM_ERROR;
    }
    if (e) return source.syntax(e);
    return source.fault("invalid type: " + schema_detail::found_description(kind, b, n, s) + ", expected " +
                        std::string(expected));
  }
  JsonTextSource::Value root;
  if (auto e = doc.get_value().get(root.v)) return source.syntax(e);
  SORVO_TRY(read(source, root));
  // Anything left after the root value is trailing content.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) == simdjson::SUCCESS) return source.syntax(simdjson::TRAILING_CONTENT);
  return {};
}

// The parser reads up to SIMDJSON_PADDING bytes past the end of its input. A
// NUL-terminated text can be parsed in place when those bytes lie in the page
// that holds the terminator (so they are mapped) and no address checker is
// watching the allocation's bounds; otherwise it is copied.
bool parse_in_place(std::string_view text, bool nul_terminated) {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  if (!nul_terminated) return false;
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto end = reinterpret_cast<uintptr_t>(text.data() + text.size());
  return page > 0 && end % page + simdjson::SIMDJSON_PADDING < page;
#endif
}

// Reads a chunk of rows through the tape; false on any fault.
bool read_tape(simdjson::dom::parser& tape, simdjson::padded_string_view padded, std::vector<Row>& rows,
               CellStore& store) {
  simdjson::dom::element root;
  if (!parse_array_tape(tape, padded.data(), padded.length(), root)) return false;
  JsonTapeSource source;
  JsonTapeSource::Value value{root};
  SchemaReader<JsonTapeSource> reader(source);
  return !reader.read_rows(value, rows, store).failed();
}

}  // namespace

Result<Workbook> read_workbook_json(std::string_view text, bool nul_terminated, RowSink* rows) {
  Workbook workbook;
  Status status;
  {
    simdjson::padded_string copy;
    simdjson::padded_string_view padded;
    if (parse_in_place(text, nul_terminated)) {
      padded = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    } else {
      copy = simdjson::padded_string(text);
      if (copy.size() != text.size()) return out_of_memory();  // the copy could not be had
      padded = copy;
    }
    od::parser parser;
    status = with_json_root(parser, padded, ErrorCode::InvalidJson, "struct Workbook",
                                 [&](JsonTextSource& source, JsonTextSource::Value& root) {
                                   SchemaReader<JsonTextSource> reader(source, rows);
                                   return reader.read_workbook(root, workbook);
                                 });
  }  // the parser and the padded copy are released before the write goes on
  if (status.failed()) return std::move(status).error();
  return workbook;
}

struct JsonRowsReader::State {
  simdjson::dom::parser tape;
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
};

JsonRowsReader::JsonRowsReader() : state_(std::make_unique<State>()) {}
JsonRowsReader::~JsonRowsReader() = default;

Status JsonRowsReader::read(std::string_view text, bool nul_terminated, std::vector<Row>& rows, CellStore& store) {
  return guard_memory([&] { return read_chunk(text, nul_terminated, rows, store); });
}

Status JsonRowsReader::read_chunk(std::string_view text, bool nul_terminated, std::vector<Row>& rows,
                                  CellStore& store) {
  State& s = *state_;
  simdjson::padded_string_view padded;
  if (parse_in_place(text, nul_terminated)) {
    padded = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
  } else {
    const size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (s.capacity < needed) {
      s.buffer.reset(new char[needed]);
      s.capacity = needed;
    }
    std::memcpy(s.buffer.get(), text.data(), text.size());
    std::memset(s.buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    padded = simdjson::padded_string_view(s.buffer.get(), text.size(), s.capacity);
  }
  rows.clear();
  store.clear();
  // The fast path: parse the whole chunk to a tape and read that. It reports
  // no positions, so any fault there means reading the text again with the
  // positioned source, which finds the same fault (or none) and says where.
  if (read_tape(s.tape, padded, rows, store)) return {};
  rows.clear();
  store.clear();
  return with_json_root(s.parser, padded, ErrorCode::SchemaViolation, "a sequence",
                        [&](JsonTextSource& source, JsonTextSource::Value& root) {
                          SchemaReader<JsonTextSource> reader(source);
                          return reader.read_rows(root, rows, store);
                        });
}

}  // namespace sorvo
