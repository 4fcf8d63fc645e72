// Where the JSON parser may read its input: in place, or from a padded copy.
#pragma once

#include <string_view>

namespace sorvo {

// Whether a text can be parsed where it stands. The parser reads up to
// SIMDJSON_PADDING bytes past the end of its input: a NUL-terminated text can
// be, when those bytes lie in the page that holds the terminator (so they are
// mapped) and no address checker is watching the allocation's bounds;
// otherwise it is copied.
bool parse_in_place(std::string_view text, bool nul_terminated);

}  // namespace sorvo
