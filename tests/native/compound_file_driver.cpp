// Drives the compound-file writer with synthetic payloads, for sizes that no
// workbook can produce (every package is larger than 4096 bytes).
//
//   compound_file_driver DIR [--sector SIZE] INFO:PACKAGE...
//     writes DIR/INFO-PACKAGE.cfb with an EncryptionInfo stream of INFO bytes
//     (byte i = (7i + 3) mod 251) and an EncryptedPackage stream of PACKAGE
//     bytes (byte i = (13i + 5) mod 251), in SIZE-byte sectors when given,
//     else in those the package size chooses;
//   compound_file_driver --layout INFO:PACKAGE...
//     prints, for each pair of stream sizes, the sector size and file size
//     chosen, then the size of the file with 512-byte sectors, without
//     building any file;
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
#include <utility>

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
  const sorvo::CompoundFileLayout layout{512, 512 + package_size};
  std::string file(layout.file_size, '\0');
  sorvo::Status s = sorvo::build_compound_file(file.data(), layout, info, package_size);
  if (!s.failed()) return 1;
  std::printf("%s\n", s.error().message.c_str());
  return 0;
}

std::pair<size_t, size_t> stream_sizes(const std::string& arg) {
  const size_t colon = arg.find(':');
  return {std::stoul(arg.substr(0, colon)), std::stoul(arg.substr(colon + 1))};
}

int layout(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const auto [info_size, package_size] = stream_sizes(argv[i]);
    sorvo::Result<sorvo::CompoundFileLayout> chosen = sorvo::choose_compound_file(info_size, package_size);
    sorvo::Result<sorvo::CompoundFileLayout> v3 = sorvo::measure_compound_file(512, info_size, package_size);
    if (chosen.failed() || v3.failed()) return 1;
    std::printf("%zu %zu %zu\n", chosen.value().sector_size, chosen.value().file_size, v3.value().file_size);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--oversize") return oversize();
  if (argc == 2 && std::string(argv[1]) == "--no-room") return no_room();
  if (argc >= 2 && std::string(argv[1]) == "--layout") return layout(argc, argv);
  if (argc < 3) return 2;
  int first = 2;
  size_t sector_size = 0;
  if (std::string(argv[2]) == "--sector" && argc >= 4) {
    sector_size = std::stoul(argv[3]);
    first = 4;
  }
  for (int i = first; i < argc; ++i) {
    const auto [info_size, package_size] = stream_sizes(argv[i]);
    sorvo::Result<sorvo::ByteBuffer> r = sorvo::build_encrypted_container(
        pattern(info_size, 7, 3), pattern(package_size, 13, 5), sector_size);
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
