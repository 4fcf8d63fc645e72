// UTF-8 text from untrusted bytes.
#pragma once

#include <string>
#include <string_view>

namespace sorvo::reader {

// `bytes` as valid UTF-8: returned as they are when already valid, otherwise
// decoded into `storage` with each maximal invalid subsequence replaced by
// U+FFFD (the replacement Python's errors="replace" makes).
std::string_view utf8_lossy(std::string_view bytes, std::string& storage);

}  // namespace sorvo::reader
