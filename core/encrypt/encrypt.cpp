#include "core/encrypt/encrypt.h"

#include <cstring>

#include "core/encrypt/agile_encryption.h"
#include "core/encrypt/compound_file.h"
#include "core/encrypt/random.h"
#include "core/encrypt/secret.h"

namespace sorvo {

Status encrypt_package(size_t package_size, const std::function<Status(char*)>& write_package,
                       std::string_view password, OutputSink& sink) {
  const size_t stream_size = encrypted_package_size(package_size);
  const size_t info_size = encryption_info_size();
  Result<CompoundFileLayout> layout = choose_compound_file(info_size, stream_size);
  if (layout.failed()) return std::move(layout).error();
  const size_t file_size = layout.value().file_size;

  char* file = nullptr;
  ByteBuffer info;
  {
    // The random block (salts, secret key, HMAC key) is wiped at the end of
    // this scope, before the file is built around the encrypted stream.
    SecretBlock<kRandomSize> random;
    SORVO_TRY(fill_random(random.data(), random.size()));
    file = sink.allocate(file_size);
    if (file == nullptr) return make_error(ErrorCode::Encryption, "could not allocate the output");
    auto* stream = reinterpret_cast<unsigned char*>(file + layout.value().package_offset());
    Status encrypted = write_package(reinterpret_cast<char*>(stream + kSizePrefix));
    if (!encrypted.failed()) encrypted = encrypt_package_stream(stream, package_size, password, random, info);
    if (encrypted.failed()) {
      // Leave no plain package behind in memory that is given back.
      std::memset(file, 0, file_size);
      return encrypted;
    }
  }
  if (info.size() != info_size) {
    return make_error(ErrorCode::Encryption, "the encryption parameters came out at an unexpected size");
  }
  return build_compound_file(file, layout.value(), info.view(), stream_size);
}

}  // namespace sorvo
