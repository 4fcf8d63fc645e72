// Drives the compound-file writer with synthetic payloads, for sizes that no
// workbook can produce (every package is larger than 4096 bytes).
//
//   compound_file_driver DIR INFO:PACKAGE...
//     writes DIR/INFO-PACKAGE.cfb with an EncryptionInfo stream of INFO bytes
//     (byte i = (7i + 3) mod 251) and an EncryptedPackage stream of PACKAGE
//     bytes (byte i = (13i + 5) mod 251);
//   compound_file_driver --oversize
//     offers an EncryptedPackage of 4 GiB (untouched, reserved address space)
//     and prints the error it gets;
//   compound_file_driver --no-room
//     builds a file in memory that holds the streams but not the rest of the
//     file, and prints the error it gets.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/encrypt/compound_file.h"

namespace {

std::string pattern(size_t n, unsigned mul, unsigned add) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((mul * i + add) % 251);
  return s;
}

int oversize() {
  const size_t size = size_t{1} << 32;
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return 2;
  sorvo::Result<sorvo::ByteBuffer> r =
      sorvo::build_encrypted_container("info", std::string_view(static_cast<const char*>(p), size));
  munmap(p, size);
  if (!r.failed()) return 1;
  std::printf("%s\n", r.error().message.c_str());
  return 0;
}

int no_room() {
  const std::string info = pattern(1200, 7, 3);
  const size_t package_size = 10000;
  std::string file(sorvo::kPackageStreamOffset + package_size, '\0');
  sorvo::Status s = sorvo::build_compound_file(file.data(), file.size(), info, package_size);
  if (!s.failed()) return 1;
  std::printf("%s\n", s.error().message.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--oversize") return oversize();
  if (argc == 2 && std::string(argv[1]) == "--no-room") return no_room();
  if (argc < 3) return 2;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t colon = arg.find(':');
    const size_t info_size = std::stoul(arg.substr(0, colon));
    const size_t package_size = std::stoul(arg.substr(colon + 1));
    sorvo::Result<sorvo::ByteBuffer> r =
        sorvo::build_encrypted_container(pattern(info_size, 7, 3), pattern(package_size, 13, 5));
    if (r.failed()) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    const std::string path = std::string(argv[1]) + "/" + std::to_string(info_size) + "-" +
                             std::to_string(package_size) + ".cfb";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 3;
    const bool ok = std::fwrite(r.value().data(), 1, r.value().size(), f) == r.value().size();
    if (std::fclose(f) != 0 || !ok) return 3;
  }
  return 0;
}
