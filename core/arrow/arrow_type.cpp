/*
 * Reads Arrow format strings into ArrowType values and renders readable type names for messages.
 * read_format tries the table of simple formats, then the temporal table (timestamps matched by
 * their three-letter unit plus a colon, keeping the zone text), then decimal "d:" and fixed-size
 * binary "w:" formats, and otherwise returns the Unsupported default. read_type adds one level of
 * dictionary encoding on top. type_name walks the schema tree through append_name,
 * append_value_name, append_fields and append_child, which call one another recursively;
 * kMaxNameDepth and kMaxNameLength cut the name short for deep or wide schemas.
 */
#include "core/arrow/arrow_type.h"

#include <charconv>
#include <string_view>

namespace sorvo::arrow {

namespace {

// One format string that maps by exact match to a layout, with the name type_name prints for it.
struct Simple {
  std::string_view format;
  Layout layout;
  const char* name;
};

constexpr Simple kSimple[] = {
    {"n", Layout::Null, "null"},           {"b", Layout::Boolean, "bool"},
    {"c", Layout::Int8, "int8"},           {"C", Layout::UInt8, "uint8"},
    {"s", Layout::Int16, "int16"},         {"S", Layout::UInt16, "uint16"},
    {"i", Layout::Int32, "int32"},         {"I", Layout::UInt32, "uint32"},
    {"l", Layout::Int64, "int64"},         {"L", Layout::UInt64, "uint64"},
    {"e", Layout::Float16, "halffloat"},   {"f", Layout::Float32, "float"},
    {"g", Layout::Float64, "double"},      {"z", Layout::Binary, "binary"},
    {"Z", Layout::LargeBinary, "large_binary"}, {"vz", Layout::BinaryView, "binary_view"},
    {"u", Layout::Utf8, "string"},         {"U", Layout::LargeUtf8, "large_string"},
    {"vu", Layout::Utf8View, "string_view"},
};

// Timestamp names lack their closing bracket because append_value_name adds the zone and the "]"
// after them.
struct Temporal {
  std::string_view format;  // without the time zone of a timestamp
  Layout layout;
  Meaning meaning;
  TicksPerSecond ticks;
  const char* name;
};

constexpr Temporal kTemporal[] = {
    {"tdD", Layout::Int32, Meaning::Date32, 1, "date32[day]"},
    {"tdm", Layout::Int64, Meaning::Date64, 1000, "date64[ms]"},
    {"tts", Layout::Int32, Meaning::Time, 1, "time32[s]"},
    {"ttm", Layout::Int32, Meaning::Time, 1000, "time32[ms]"},
    {"ttu", Layout::Int64, Meaning::Time, 1000000, "time64[us]"},
    {"ttn", Layout::Int64, Meaning::Time, 1000000000, "time64[ns]"},
    {"tDs", Layout::Int64, Meaning::Duration, 1, "duration[s]"},
    {"tDm", Layout::Int64, Meaning::Duration, 1000, "duration[ms]"},
    {"tDu", Layout::Int64, Meaning::Duration, 1000000, "duration[us]"},
    {"tDn", Layout::Int64, Meaning::Duration, 1000000000, "duration[ns]"},
    {"tss", Layout::Int64, Meaning::Timestamp, 1, "timestamp[s"},
    {"tsm", Layout::Int64, Meaning::Timestamp, 1000, "timestamp[ms"},
    {"tsu", Layout::Int64, Meaning::Timestamp, 1000000, "timestamp[us"},
    {"tsn", Layout::Int64, Meaning::Timestamp, 1000000000, "timestamp[ns"},
};

// Whether `format` is the timestamp format `unit` ("tsu") with its zone part ("tsu:UTC", "tsu:").
bool is_timestamp(std::string_view format, std::string_view unit) {
  // For example "tsu:UTC" and "tsu:" match the unit "tsu", while a bare "tsu", without the colon,
  // does not.
  return format.size() >= 4 && format.substr(0, 3) == unit && format[3] == ':';
}

// "P,S" or "P,S,N" of a decimal format.
bool read_decimal(std::string_view params, int32_t& precision, int32_t& scale, int32_t& bits) {
  // For example "38,10" gives precision 38, scale 10 and 128 bits; "76,5,256" gives 256 bits;
  // "38,10,48", a missing comma or any trailing character fails.
  const char* p = params.data();
  const char* end = p + params.size();
  auto number = [&](int32_t& out) {
    const auto r = std::from_chars(p, end, out);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    return true;
  };
  // A decimal format without a third number has 128 bits.
  bits = 128;
  if (!number(precision) || p == end || *p++ != ',' || !number(scale)) return false;
  if (p != end && (*p++ != ',' || !number(bits))) return false;
  return p == end && (bits == 32 || bits == 64 || bits == 128 || bits == 256);
}

ArrowType read_format(std::string_view format) {
  ArrowType type;
  for (const Simple& s : kSimple) {
    if (s.format == format) {
      type.layout = s.layout;
      return type;
    }
  }
  for (const Temporal& t : kTemporal) {
    const bool timestamp = t.meaning == Meaning::Timestamp;
    if (timestamp ? is_timestamp(format, t.format) : format == t.format) {
      type.layout = t.layout;
      type.meaning = t.meaning;
      type.ticks = t.ticks;
      // The zone is everything after the colon, so "tsu:" leaves it empty, a naive timestamp.
      if (timestamp) type.time_zone.assign(format.substr(4));
      return type;
    }
  }
  int32_t bits = 0;
  if (format.substr(0, 2) == "d:" && read_decimal(format.substr(2), type.precision, type.scale, bits)) {
    type.layout = Layout::Decimal;
    // For example 256 bits give a byte width of 32.
    type.byte_width = bits / 8;
    return type;
  }
  int32_t width = 0;
  // The `min` keeps substr from throwing on formats shorter than two characters.
  const std::string_view size = format.substr(std::min<size_t>(2, format.size()));
  // The whole rest must be a positive number: "w:16" gives width 16, while "w:", "w:0" and "w:4x"
  // stay Unsupported.
  if (format.substr(0, 2) == "w:" && std::from_chars(size.data(), size.data() + size.size(), width).ptr ==
                                         size.data() + size.size() && width > 0) {
    type.layout = Layout::FixedBinary;
    type.byte_width = width;
  }
  // Anything unmatched keeps the default layout, Unsupported.
  return type;
}

constexpr int kMaxNameDepth = 8;
constexpr size_t kMaxNameLength = 200;

void append_name(std::string& out, const ArrowSchema& schema, int depth);

// A missing child pointer or an index past `n_children` prints "?" instead of being followed.
void append_child(std::string& out, const ArrowSchema& schema, int64_t index, int depth) {
  if (schema.children == nullptr || index >= schema.n_children || schema.children[index] == nullptr) {
    out += "?";
    return;
  }
  append_name(out, *schema.children[index], depth + 1);
}

void append_fields(std::string& out, const ArrowSchema& schema, int depth) {
  // Stops adding fields once the name has reached kMaxNameLength; the last field added may carry
  // it somewhat past that length.
  for (int64_t i = 0; i < schema.n_children && out.size() < kMaxNameLength; ++i) {
    if (i != 0) out += ", ";
    // The "name: " prefix is written only when the child and its name exist.
    const ArrowSchema* child = schema.children != nullptr ? schema.children[i] : nullptr;
    if (child != nullptr && child->name != nullptr) {
      out += child->name;
      out += ": ";
    }
    append_child(out, schema, i, depth);
  }
}

void append_value_name(std::string& out, const ArrowSchema& schema, int depth) {
  const std::string_view format = schema.format != nullptr ? schema.format : "";
  for (const Simple& s : kSimple) {
    if (s.format == format) {
      out += s.name;
      return;
    }
  }
  for (const Temporal& t : kTemporal) {
    if (t.meaning == Meaning::Timestamp) {
      // For example "tsu:Europe/Paris" prints "timestamp[us, tz=Europe/Paris]" and "tsu:" prints
      // "timestamp[us]".
      if (!is_timestamp(format, t.format)) continue;
      out += t.name;
      if (format.size() > 4) {
        out += ", tz=";
        out += format.substr(4);
      }
      out += "]";
      return;
    }
    if (format == t.format) {
      out += t.name;
      return;
    }
  }
  // This check comes after the simple and temporal matches, so leaf types always get their full
  // names and only the other formats turn into "..." at the limits.
  if (depth >= kMaxNameDepth || out.size() >= kMaxNameLength) {
    out += "...";
    return;
  }
  const ArrowType type = read_format(format);
  if (type.layout == Layout::Decimal) {
    out += "decimal" + std::to_string(type.byte_width * 8) + "(" + std::to_string(type.precision) + ", " +
           std::to_string(type.scale) + ")";
  } else if (type.layout == Layout::FixedBinary) {
    out += "fixed_size_binary[" + std::to_string(type.byte_width) + "]";
  } else if (format == "tiM" || format == "tiD" || format == "tin") {
    // The three interval formats have no layout in ArrowType and are only named here.
    out += format == "tiM" ? "month_interval" : format == "tiD" ? "day_time_interval" : "month_day_nano_interval";
  } else if (format == "+l" || format == "+L" || format == "+vl" || format == "+vL") {
    out += format == "+l"    ? "list<"
           : format == "+L"  ? "large_list<"
           : format == "+vl" ? "list_view<"
                             : "large_list_view<";
    append_child(out, schema, 0, depth);
    out += ">";
  } else if (format.substr(0, 3) == "+w:") {
    out += "fixed_size_list<";
    append_child(out, schema, 0, depth);
    out += ">[";
    out += format.substr(3);
    out += "]";
  } else if (format == "+s") {
    out += "struct<";
    append_fields(out, schema, depth);
    out += ">";
  } else if (format == "+m") {
    // A map's one child is the struct of its entries: key and value.
    const ArrowSchema* entries = schema.n_children == 1 && schema.children != nullptr ? schema.children[0] : nullptr;
    out += "map<";
    if (entries != nullptr && entries->n_children == 2) {
      // Depth counts the skipped entries struct too, so a map nests two levels per step.
      append_child(out, *entries, 0, depth + 1);
      out += ", ";
      append_child(out, *entries, 1, depth + 1);
    } else {
      out += "?";
    }
    out += ">";
  } else if (format.substr(0, 4) == "+ud:" || format.substr(0, 4) == "+us:") {
    // The third character tells the two union kinds apart: 'd' for dense, otherwise sparse.
    out += format[2] == 'd' ? "dense_union<" : "sparse_union<";
    append_fields(out, schema, depth);
    out += ">";
  } else if (format == "+r") {
    out += "run_end_encoded<";
    append_fields(out, schema, depth);
    out += ">";
  } else {
    // Unknown formats are printed as they stand, cut to 40 characters.
    out += "format ";
    out += format.substr(0, 40);
  }
}

void append_name(std::string& out, const ArrowSchema& schema, int depth) {
  // The field's own format is the index type and its dictionary's format the value type, e.g.
  // "dictionary<values=string, indices=int32>".
  if (schema.dictionary != nullptr) {
    out += "dictionary<values=";
    append_value_name(out, *schema.dictionary, depth + 1);
    out += ", indices=";
    append_value_name(out, schema, depth + 1);
    out += ">";
    return;
  }
  append_value_name(out, schema, depth);
}

}  // namespace

ArrowType read_type(const ArrowSchema& schema) {
  const std::string_view format = schema.format != nullptr ? schema.format : "";
  // Without a dictionary the format alone describes the column.
  if (schema.dictionary == nullptr) return read_format(format);
  const ArrowType index = read_format(format);
  // The indices must be a plain integer layout (so date32, with layout Int32 but a temporal
  // meaning, is refused), and a dictionary of a dictionary gives an Unsupported type.
  if (!index.is_integer() || index.meaning != Meaning::Plain || schema.dictionary->dictionary != nullptr) {
    return ArrowType{};
  }
  ArrowType type = read_format(schema.dictionary->format != nullptr ? schema.dictionary->format : "");
  type.dictionary = true;
  type.index = index.layout;
  return type;
}

std::string type_name(const ArrowSchema& schema) {
  std::string out;
  append_name(out, schema, 0);
  return out;
}

}  // namespace sorvo::arrow
