/*
 * Fills a caller's buffer from getrandom, looping until every byte is written, retrying calls cut
 * short by signals, and turning any other failure into an "rng:" error whose text strerror_r
 * supplies.
 */
#include "core/encrypt/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sorvo {

namespace {

// strerror_r comes in two flavours; take the text from either.
[[maybe_unused]] const char* error_text(int rc, const char* buffer) { return rc == 0 ? buffer : "unknown error"; }
// The char*-returning strerror_r may return its own static text rather than the buffer, so that
// pointer is used.
[[maybe_unused]] const char* error_text(const char* text, const char*) { return text; }

std::string describe(int err) {
  char buffer[128] = {};
  return error_text(strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace

Status fill_random(unsigned char* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return make_error(ErrorCode::Encryption, "rng: " + describe(err));
    }
    // A zero-byte result would otherwise make the loop spin forever.
    if (got == 0) return make_error(ErrorCode::Encryption, "rng: the generator returned no bytes");
    filled += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace sorvo
