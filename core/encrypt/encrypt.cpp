#include "core/encrypt/encrypt.h"

namespace sorvo {

// Password protection is not built yet: refuse rather than hand back an
// unprotected package when protection was asked for.
Result<ByteBuffer> encrypt_package(std::string_view, std::string_view) {
  return make_error(ErrorCode::Encryption,
                    "password protection is not available in this build; the package was not written");
}

}  // namespace sorvo
