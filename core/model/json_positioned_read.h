// The positioned read of JSON text: the reference every other route of the
// JSON readers must agree with (see json_text.h).
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/json_syntax.h"
#include "core/model/json_text_source.h"
#include "core/model/schema_reader.h"

namespace sorvo {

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

}  // namespace sorvo
