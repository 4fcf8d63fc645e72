// Fault descriptions shared by every schema source.
#include <charconv>
#include <cmath>

#include "core/model/schema_reader.h"
#include "core/unicode/quoted_text.h"

namespace sorvo {

// Appends a number with its kind, the value in backticks: an Int -5 gives integer `-5`, a Float
// 2.5 gives floating point `2.5`; 64 bytes hold the longest form to_chars writes for these types.
void describe_number(std::string& out, const JsonNumber& n) {
  char buf[64];
  switch (n.kind) {
    case JsonNumber::Kind::Int: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.i);
      out += "integer `";
      out.append(buf, r.ptr);
      break;
    }
    case JsonNumber::Kind::UInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.u);
      out += "integer `";
      out.append(buf, r.ptr);
      break;
    }
    case JsonNumber::Kind::Float: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.d);
      out += "floating point `";
      std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
      out += text;
      // Show integral floats with a fraction so they read as floats: 3.0.
      if (std::isfinite(n.d) && text.find_first_of(".e") == std::string_view::npos) out += ".0";
      break;
    }
  }
  out += '`';
}

namespace schema_detail {

namespace {
// One name is written alone, two are joined by or, and more are written as one of `a`, `b`, `c`;
// with no names only one of is written.
void append_choices(std::string& out, std::span<const std::string_view> names) {
  const size_t n = names.size();
  if (n == 1) {
    out += "`";
    out += *names.begin();
    out += "`";
    return;
  }
  if (n == 2) {
    out += "`";
    out += names.begin()[0];
    out += "` or `";
    out += names.begin()[1];
    out += "`";
    return;
  }
  out += "one of ";
  bool first = true;
  for (std::string_view name : names) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += name;
    out += '`';
  }
}
}  // namespace

// e.g. key x with fields a and b gives: unknown field `x`, expected `a` or `b`.
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> fields) {
  std::string out = "unknown field `";
  out += key;
  out += "`, expected ";
  append_choices(out, fields);
  return out;
}

std::string unknown_variant_message(std::string_view value, std::span<const std::string_view> spellings) {
  std::string out = "unknown variant `";
  out += value;
  out += "`, expected ";
  append_choices(out, spellings);
  return out;
}

// b, n and s are used only for the kind that needs them, e.g. Number 3 gives integer `3`, and
// Array gives sequence.
std::string found_description(JsonKind kind, bool b, const JsonNumber& n, std::string_view s) {
  std::string out;
  switch (kind) {
    case JsonKind::Null: out = "null"; break;
    case JsonKind::Bool: out = b ? "boolean `true`" : "boolean `false`"; break;
    case JsonKind::Number: describe_number(out, n); break;
    case JsonKind::String:
      out = "string ";
      append_quoted(out, s);
      break;
    case JsonKind::Array: out = "sequence"; break;
    case JsonKind::Object: out = "map"; break;
  }
  return out;
}

}  // namespace schema_detail
}  // namespace sorvo
