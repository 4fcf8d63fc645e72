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
  Result<size_t> file_size = compound_file_size(info_size, stream_size);
  if (file_size.failed()) return std::move(file_size).error();

  char* file = nullptr;
  ByteBuffer info;
  {
    // The random block (salts, secret key, HMAC key) is wiped at the end of
    // this scope, before the file is built around the encrypted stream.
    SecretBlock<kRandomSize> random;
    SORVO_TRY(fill_random(random.data(), random.size()));
    file = sink.allocate(file_size.value());
    if (file == nullptr) return make_error(ErrorCode::Encryption, "could not allocate the output");
    auto* stream = reinterpret_cast<unsigned char*>(file + kPackageStreamOffset);
    Status encrypted = write_package(reinterpret_cast<char*>(stream + kSizePrefix));
    if (!encrypted.failed()) encrypted = encrypt_package_stream(stream, package_size, password, random, info);
    if (encrypted.failed()) {
      // Leave no plain package behind in memory that is given back.
      std::memset(file, 0, file_size.value());
      return encrypted;
    }
  }
  if (info.size() != info_size) {
    return make_error(ErrorCode::Encryption, "the encryption parameters came out at an unexpected size");
  }
  return build_compound_file(file, file_size.value(), info.view(), stream_size);
}

}  // namespace sorvo
