#include "core/encrypt/encrypt.h"

#include <utility>

#include "core/encrypt/agile_encryption.h"
#include "core/encrypt/compound_file.h"
#include "core/encrypt/random.h"
#include "core/encrypt/secret.h"

namespace sorvo {

namespace {

// Draws the random block and builds both payloads. The random block (salts,
// secret key, HMAC key) is wiped on return, before the container is built.
Result<AgilePayloads> encrypt_payloads(std::string_view package, std::string_view password) {
  SecretBlock<kRandomSize> random;
  SORVO_TRY(fill_random(random.data(), random.size()));
  return build_agile_payloads(package, password, random);
}

}  // namespace

Result<ByteBuffer> encrypt_package(std::string_view package, std::string_view password) {
  Result<AgilePayloads> payloads = encrypt_payloads(package, password);
  if (payloads.failed()) return std::move(payloads).error();
  return build_encrypted_container(payloads.value().info.view(), payloads.value().package.view());
}

}  // namespace sorvo
