// Syntax faults of JSON text: their wording and where they stand.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvo {

// The wording of a parser error code in a syntax fault ("invalid number").
std::string_view syntax_description(simdjson::error_code e);

// Appends " at line L column C" (both from 1; columns count characters) for
// the byte `offset` of `text`.
void append_position(std::string& message, const char* text, size_t offset);

// Where a fault of the structural pass lies: the first byte that is not
// valid UTF-8, the first raw control character inside a string, or the
// opening quote of a string left open; the end of the text otherwise.
size_t fault_offset(const char* text, size_t length);

}  // namespace sorvo
