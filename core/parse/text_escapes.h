// The _xHHHH_ escapes of spreadsheet text: a character given by four hex
// digits (either case) of its UTF-16 code unit between "_x" and "_", as
// producers write control characters, line breaks and a literal "_x"
// (_x005F_ stands for the underscore). Decoding is one pass from the left:
// what an escape stands for is never read again as the start of another.
#pragma once

#include <string_view>

#include "core/base/byte_buffer.h"

namespace sorvo::reader {

// Appends `text` to `out` with every escape decoded. A surrogate pair of
// escapes gives its one character; a surrogate escape without its partner
// gives U+FFFD, so the result stays valid UTF-8 when `text` is.
void append_unescaped_text(std::string_view text, ByteBuffer& out);

// `text` itself when it holds no escape; otherwise its decoded form, written
// to `scratch` (cleared first).
std::string_view unescape_text(std::string_view text, ByteBuffer& scratch);

}  // namespace sorvo::reader
