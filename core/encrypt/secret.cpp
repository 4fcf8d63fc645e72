/*
 * Forwards wiping to OpenSSL's cleanse, skipping null pointers and zero sizes.
 */
#include "core/encrypt/secret.h"

#include <openssl/crypto.h>

namespace sorvo {

void wipe_memory(void* data, size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace sorvo
