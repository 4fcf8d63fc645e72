// Archives the files given on the command line under the given entry names
// with the ZIP writer, its classic limits lowered so that small archives
// take every kind of ZIP64 record:
//   zip64_driver OUT MAX_SIZE MAX_OFFSET MAX_ENTRIES none|fast|small NAME FILE ...
// writes OUT through a file sink and OUT.memory through the in-memory path;
// exits 1 with a message on any failure.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/package/crc32.h"
#include "core/package/deflate.h"
#include "core/package/file_sink.h"
#include "core/package/zip_writer.h"

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 6) % 2 != 0) return 2;
  const std::string out = argv[1];
  sorvo::ZipLimits limits;
  limits.max_size = std::strtoull(argv[2], nullptr, 10);
  limits.max_offset = std::strtoull(argv[3], nullptr, 10);
  limits.max_entries = std::strtoull(argv[4], nullptr, 10);
  const auto compression = sorvo::compression_from_name(argv[5]);
  if (!compression) return 2;

  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (int i = 6; i < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    if (!in) return 2;
    names.emplace_back(argv[i]);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<sorvo::ByteBuffer> compressed(names.size());
  std::vector<sorvo::ZipEntry> entries(names.size());
  sorvo::ChunkDeflater deflater(*compression);
  for (size_t i = 0; i < names.size(); ++i) {
    sorvo::ZipEntry& e = entries[i];
    e.name = names[i];
    e.size = contents[i].size();
    if (*compression == sorvo::Compression::None) {
      e.pieces.emplace_back(contents[i]);
      continue;
    }
    if (deflater.deflate_all(contents[i], true, compressed[i]).failed()) return 1;
    e.deflated = true;
    e.crc_known = true;
    e.crc = sorvo::crc32(contents[i].data(), contents[i].size());
    e.pieces.emplace_back(compressed[i].view());
  }
  const sorvo::ZipWriter zip(entries, limits);

  sorvo::FileSink file(out, {});
  sorvo::Status status = zip.write(file);
  if (!status.failed()) status = file.close();
  if (status.failed()) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  std::string memory(zip.size(), '\0');
  status = zip.write(memory.data());
  if (status.failed()) return 1;
  std::ofstream(out + ".memory", std::ios::binary).write(memory.data(), static_cast<std::streamsize>(memory.size()));
  return 0;
}
