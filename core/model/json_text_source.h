// The positioned source of the schema reader: JSON text read forward with
// simdjson On-Demand. Every fault it reports carries " at line L column C".
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/json_number_token.h"
#include "core/model/json_row_batches.h"
#include "core/model/json_source.h"
#include "core/model/json_syntax.h"

namespace sorvo {

namespace od = simdjson::ondemand;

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

  // The rows of a sheet, read in batches (see RowBatches). `row_done(row)`
  // gets each row, its cells in `store`. Anything unexpected sets `refused`,
  // and the caller reads the rows the positioned way instead.
  static constexpr bool kReadsRowBatches = true;
  template <class F>
  Status read_row_batches(Value& v, CellStore& store, bool& refused, F&& row_done) {
    refused = true;
    JsonKind k;
    if (kind(v, k).failed() || k != JsonKind::Array) return {};
    refused = !batches_.read(v.v, store, row_done);
    return {};
  }

  SorvoXlsxError syntax(simdjson::error_code e) {
    return located(syntax_code_, std::string(syntax_description(e)));
  }

 private:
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
  RowBatches batches_;
};

}  // namespace sorvo
