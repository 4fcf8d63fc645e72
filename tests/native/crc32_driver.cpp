// For the bytes of a file after its first (so that loads are unaligned) and
// each length L given on the command line, prints
// "L crc32(first L) crc32_portable(first L) crc32(all, continued after L)".
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/package/crc32.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 2;
  std::vector<unsigned char> data;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  if (data.empty()) return 2;
  const unsigned char* p = data.data() + 1;
  const size_t size = data.size() - 1;
  for (int i = 2; i < argc; ++i) {
    const size_t length = std::strtoull(argv[i], nullptr, 10);
    if (length > size) return 2;
    const uint32_t head = sorvo::crc32(p, length);
    const uint32_t whole = sorvo::crc32(p + length, size - length, head);
    std::printf("%zu %u %u %u\n", length, head, sorvo::crc32_portable(p, length), whole);
  }
  return 0;
}
