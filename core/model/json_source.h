// What the schema reader needs from a source of JSON values.
//
// Two sources exist: JSON text (simdjson On-Demand, forward-only, faults carry
// a position) and a host-language value converted on the fly (the Python
// binding). A source provides, for its value handle V:
//
//   Status kind(V&, JsonKind&)
//   Status get_bool(V&, bool&)
//   Status get_number(V&, JsonNumber&)
//   Status get_string(V&, std::string_view&)     valid until the next call
//   Status each_element(V&, F)                    F: Status(V&)
//   Status each_field(V&, F)                      F: Status(std::string_view key, V&)
//   Status find_field(V&, key, bool& found, F)    looks a key up without
//          consuming the object and calls F: Status(V&) on its value
//   Status rewind(V&)                             back to an object's first field
//   Status skip(V&)                               reads and validates a value
//   SorvoXlsxError fault(std::string message)     a schema fault at the
//                                                 current position
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvo {

enum class JsonKind : uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonNumber {
  enum class Kind : uint8_t { Int, UInt, Float };
  Kind kind = Kind::Int;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  double as_double() const {
    switch (kind) {
      case Kind::Int: return static_cast<double>(i);
      case Kind::UInt: return static_cast<double>(u);
      case Kind::Float: return d;
    }
    return d;
  }
};

// Deepest nesting a source accepts when it reads values that the schema
// itself does not describe (ignored keys of a cell).
inline constexpr int kMaxJsonDepth = 128;

// "integer `5`", "floating point `1.5`", "boolean `true`", ... : how a type
// fault names the value it found.
void describe_number(std::string& out, const JsonNumber& n);

}  // namespace sorvo
