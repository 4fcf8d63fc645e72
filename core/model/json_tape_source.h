// A source of the schema reader over a document already parsed whole
// (simdjson's DOM tape): the fast path for rows, read as whole chunks or in
// batches (see json_text.h).
//
// Reading the tape costs a fraction of walking the text forward, but the tape
// does not know where in the text a value stood. So this source only answers
// "it reads" or "it does not": every fault it finds is the outcome
// Unlocated, and its caller reads the text again with the positioned source
// (json_text_source.h) to report the fault the user sees. The parse is
// at least as strict as the positioned read (it validates every value, and its
// depth limit is the one the positioned read applies to skipped values), so a
// text that reads here reads the same way there.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/json_source.h"

namespace sorvo {

class JsonTapeSource {
 public:
  struct Value {
    simdjson::dom::element e;
  };

  Status kind(Value& v, JsonKind& out) {
    switch (v.e.type()) {
      case simdjson::dom::element_type::ARRAY: out = JsonKind::Array; break;
      case simdjson::dom::element_type::OBJECT: out = JsonKind::Object; break;
      case simdjson::dom::element_type::INT64:
      case simdjson::dom::element_type::UINT64:
      case simdjson::dom::element_type::DOUBLE: out = JsonKind::Number; break;
      case simdjson::dom::element_type::STRING: out = JsonKind::String; break;
      case simdjson::dom::element_type::BOOL: out = JsonKind::Bool; break;
      case simdjson::dom::element_type::NULL_VALUE: out = JsonKind::Null; break;
    }
    return {};
  }

  Status get_bool(Value& v, bool& out) {
    if (v.e.get_bool().get(out) != simdjson::SUCCESS) return unread();
    return {};
  }

  Status get_number(Value& v, JsonNumber& out) {
    switch (v.e.type()) {
      case simdjson::dom::element_type::INT64:
        out.kind = JsonNumber::Kind::Int;
        out.i = v.e.get_int64().value_unsafe();
        return {};
      case simdjson::dom::element_type::UINT64:
        out.kind = JsonNumber::Kind::UInt;
        out.u = v.e.get_uint64().value_unsafe();
        return {};
      case simdjson::dom::element_type::DOUBLE:
        out.kind = JsonNumber::Kind::Float;
        out.d = v.e.get_double().value_unsafe();
        return {};
      default: return unread();
    }
  }

  Status get_string(Value& v, std::string_view& out) {
    if (v.e.get_string().get(out) != simdjson::SUCCESS) return unread();
    return {};
  }

  template <class F>
  Status each_element(Value& v, F&& f) {
    simdjson::dom::array array;
    if (v.e.get_array().get(array) != simdjson::SUCCESS) return unread();
    for (simdjson::dom::element element : array) {
      Value ev{element};
      SORVO_TRY(f(ev));
    }
    return {};
  }

  template <class F>
  Status each_field(Value& v, F&& f) {
    simdjson::dom::object object;
    if (v.e.get_object().get(object) != simdjson::SUCCESS) return unread();
    for (simdjson::dom::key_value_pair field : object) {
      Value fv{field.value};
      SORVO_TRY(f(field.key, fv));
    }
    return {};
  }

  template <class F>
  Status find_field(Value& v, std::string_view key, bool& found, F&& read) {
    simdjson::dom::object object;
    if (v.e.get_object().get(object) != simdjson::SUCCESS) return unread();
    found = false;
    for (simdjson::dom::key_value_pair field : object) {
      if (field.key == key) {
        found = true;
        Value fv{field.value};
        return read(fv);
      }
    }
    return {};
  }

  Status rewind(Value&) { return {}; }
  Status skip(Value&) { return {}; }  // the parse validated every value

  SorvoXlsxError fault(std::string) { return unread_error(); }

 private:
  static SorvoXlsxError unread_error() { return make_error(ErrorCode::Unlocated, std::string()); }
  static Status unread() { return unread_error(); }
};

}  // namespace sorvo
