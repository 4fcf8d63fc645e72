// The DEFLATE libraries on our own sheet XML, one thread: size and CPU time
// per MB for each library and level, the input cut into independent chunks
// as the writer cuts it (sizes also for whole-input compression, for
// reference). For libdeflate, which cannot flush, the time includes finding
// each chunk's final block with zlib's block-by-block decoding, as the writer
// must. Run through bench/deflate_choice.sh.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/package/deflate.h"

namespace {

std::string input;
std::vector<unsigned char> output;

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `compress` (returning the compressed size) three times; prints the
// best CPU time.
void report(const char* name, const std::function<size_t()>& compress) {
  double best = 1e30;
  size_t size = 0;
  for (int i = 0; i < 3; ++i) {
    const double start = thread_seconds();
    size = compress();
    best = std::min(best, thread_seconds() - start);
  }
  std::printf("| %s | %.2f | %.3f | %.0f |\n", name, static_cast<double>(size) / 1e6,
              static_cast<double>(input.size()) / static_cast<double>(size), static_cast<double>(input.size()) / best / 1e6);
}

size_t isal(int level, size_t chunk) {
  static const size_t sizes[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
  std::vector<unsigned char> level_buffer(sizes[level]);
  size_t total = 0;
  for (size_t at = 0; at < input.size(); at += chunk) {
    const size_t n = std::min(chunk, input.size() - at);
    isal_zstream s;
    isal_deflate_stateless_init(&s);
    s.level = static_cast<uint32_t>(level);
    s.level_buf = level_buffer.data();
    s.level_buf_size = static_cast<uint32_t>(level_buffer.size());
    s.next_in = reinterpret_cast<uint8_t*>(input.data() + at);
    s.avail_in = static_cast<uint32_t>(n);
    s.next_out = output.data() + total;
    s.avail_out = static_cast<uint32_t>(output.size() - total);
    s.end_of_stream = at + n == input.size();
    s.flush = s.end_of_stream ? NO_FLUSH : FULL_FLUSH;
    if (isal_deflate_stateless(&s) != COMP_OK) std::exit(1);
    total += s.total_out;
  }
  return total;
}

size_t zlib(int level, size_t chunk) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(output.size());
  for (size_t at = 0; at < input.size(); at += chunk) {
    const size_t n = std::min(chunk, input.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(input.data() + at);
    z.avail_in = static_cast<uInt>(n);
    deflate(&z, at + n == input.size() ? Z_FINISH : Z_FULL_FLUSH);
  }
  const size_t total = z.total_out;
  deflateEnd(&z);
  return total;
}

// Each chunk compressed alone; non-final ones are decoded block by block
// once, the cost of locating their final block.
size_t libdeflate(int level, size_t chunk) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<unsigned char> scratch(1 << 16);
  size_t total = 0;
  for (size_t at = 0; at < input.size(); at += chunk) {
    const size_t n = std::min(chunk, input.size() - at);
    const size_t m = libdeflate_deflate_compress(c, input.data() + at, n, output.data() + total, output.size() - total);
    if (at + n < input.size()) {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = output.data() + total;
      z.avail_in = static_cast<uInt>(m);
      int status = Z_OK;
      while (status == Z_OK) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&z, Z_BLOCK);
      }
      inflateEnd(&z);
    }
    total += m + 5;  // the full flush added after the chunk
  }
  libdeflate_free_compressor(c);
  return total;
}

size_t ours(sorvo::Compression compression) {
  sorvo::ChunkDeflater deflater(compression);
  sorvo::ByteBuffer out;
  if (deflater.deflate_all(input, true, out).failed()) std::exit(1);
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  output.resize(input.size() + input.size() / 4 + (1 << 20));
  const size_t chunk = sorvo::kDeflateChunk;
  std::printf("%zu bytes of sheet XML, chunks of %zu bytes, best of 3, one thread\n\n", input.size(), chunk);
  std::printf("| library, level | MB | ratio | MB/s (CPU) |\n|---|---:|---:|---:|\n");
  report("ours, \"fast\"", [] { return ours(sorvo::Compression::Fast); });
  report("ours, \"small\"", [] { return ours(sorvo::Compression::Small); });
  for (int level : {0, 1, 2, 3}) {
    const std::string name = "ISA-L " + std::to_string(level);
    report(name.c_str(), [&] { return isal(level, chunk); });
  }
  for (int level : {1, 4, 5, 6, 7, 9}) {
    const std::string name = "libdeflate " + std::to_string(level) + " (with locating)";
    report(name.c_str(), [&] { return libdeflate(level, chunk); });
  }
  for (int level : {1, 6, 9}) {
    const std::string name = "zlib " + std::to_string(level);
    report(name.c_str(), [&] { return zlib(level, chunk); });
  }
  for (int level : {1, 6}) {
    const std::string name = "zlib " + std::to_string(level) + ", whole input";
    report(name.c_str(), [&] { return zlib(level, input.size()); });
  }
  return 0;
}
