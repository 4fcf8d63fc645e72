#include "core/encrypt/encrypt.h"

#include "core/encrypt/agile_encryption.h"
#include "core/encrypt/compound_file.h"
#include "core/encrypt/random.h"
#include "core/encrypt/secret.h"

namespace sorvo {

namespace {

// The EncryptedPackage stream goes straight into the compound file.
class ContainerSink final : public PackageStreamSink {
 public:
  explicit ContainerSink(EncryptedContainer& container) : container_(container) {}
  Status write(std::string_view bytes) override { return container_.write_package(bytes); }

 private:
  EncryptedContainer& container_;
};

// Draws the random block and writes both payloads. The random block (salts,
// secret key, HMAC key) is wiped on return, before the file is finished.
Status write_payloads(std::string_view package, std::string_view password, EncryptedContainer& container,
                      ByteBuffer& info) {
  SecretBlock<kRandomSize> random;
  SORVO_TRY(fill_random(random.data(), random.size()));
  ContainerSink sink(container);
  return write_agile_payloads(package, password, random, sink, info);
}

}  // namespace

Result<ByteBuffer> encrypt_package(std::string_view package, std::string_view password) {
  EncryptedContainer container;
  SORVO_TRY(container.open(encrypted_package_size(package.size())));
  ByteBuffer info;
  SORVO_TRY(write_payloads(package, password, container, info));
  return container.finish(info.view());
}

}  // namespace sorvo
