// Text shown inside messages: double quotes around it, escapes for quotes,
// backslashes, control characters, non-printable characters and
// grapheme-extending marks, so that what a message names is visible.
#pragma once

#include <string>
#include <string_view>

namespace sorvo {

void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

}  // namespace sorvo
