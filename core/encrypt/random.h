// The operating system's cryptographically secure random generator.
#pragma once

#include <cstddef>

#include "core/base/errors.h"

namespace sorvo {

// Fills `size` bytes at `out` from getrandom(2), retrying interrupted calls
// and short reads. Fails with "Encryption", "rng: {reason}".
Status fill_random(unsigned char* out, size_t size);

}  // namespace sorvo
