// Number tokens of JSON text that the parser's own readers refuse.
#pragma once

#include <string_view>

namespace sorvo {

// A JSON number token (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// trailing whitespace allowed) read as a finite double. False when it is
// not such a token or lies beyond the double range; below that range it
// reads as zero, keeping its sign.
bool read_double(std::string_view token, double& out);

}  // namespace sorvo
