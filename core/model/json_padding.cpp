/*
 * Under address-sanitized builds the text is always copied; otherwise it is read in place only if
 * it is NUL-terminated and the padding stays in the same page.
 */
#include "core/model/json_padding.h"

#include <simdjson.h>

#include <unistd.h>

#include <cstdint>

namespace sorvo {

bool parse_in_place(std::string_view text, bool nul_terminated) {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  if (!nul_terminated) return false;
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto end = reinterpret_cast<uintptr_t>(text.data() + text.size());
  // With page P, this requires the end's offset within its page plus the padding to stay below P.
  return page > 0 && end % page + simdjson::SIMDJSON_PADDING < page;
#endif
}

}  // namespace sorvo
