// Lower-casing text as Unicode's default full case mapping does.
#pragma once

#include <string>
#include <string_view>

namespace sorvo {

// The full default lower-case form of UTF-8 `text`: each character's
// lower-case mapping, U+0130 becoming "i" and a combining dot above, and a
// capital sigma at the end of a word becoming the final sigma. Ill-formed
// bytes are kept as they are.
std::string lower_case(std::string_view text);

}  // namespace sorvo
