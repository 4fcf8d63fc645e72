// Character classes that the quoted form of messages asks about.
#pragma once

#include <cstdint>

namespace sorvo {

// Printable in the sense of a debug rendering: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Controls, format characters,
// surrogates, private use, unassigned code points and every separator other
// than the space are not.
bool is_printable(int32_t c);

// Whether `c` has the Unicode property Grapheme_Extend: a mark that joins
// the character before it, which a message shows as an escape so that it
// does not fuse with the quote or the escape before it.
bool is_grapheme_extend(int32_t c);

}  // namespace sorvo
