// libFuzzer target over the DEFLATE decoder, checked against zlib: whatever
// zlib decodes to the end of its final block, ours decodes to the same bytes.
// (Ours also accepts some streams zlib refuses: incomplete or over-subscribed
// codes, stored blocks whose NLEN mismatches, more than 286/30 codes.) With a
// size limit taken from the input, ours gives the same bytes when they fit
// and TooLarge when they do not.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/parse/inflate.h"

using sorvo::reader::InflateOutcome;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvo::ByteBuffer ours;
  const bool ok = sorvo::reader::inflate(data, size, size * 8, ours) == InflateOutcome::Ok;

  // A limit around the sizes these inputs inflate to: up to 64 KiB.
  const uint64_t max_size = size >= 2 ? (uint64_t{data[0]} << 8 | data[1]) : 0;
  sorvo::ByteBuffer capped;
  const InflateOutcome capped_outcome = sorvo::reader::inflate(data, size, size * 8, capped, max_size);
  if (capped_outcome == InflateOutcome::Ok && capped.size() > max_size) std::abort();

  std::vector<unsigned char> theirs(1 << 16);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == theirs.size()) theirs.resize(theirs.size() * 2);
    z.next_out = theirs.data() + produced;
    z.avail_out = static_cast<uInt>(theirs.size() - produced);
    rc = inflate(&z, Z_FINISH);
    produced = theirs.size() - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) rc = Z_OK;  // needs more room
  }
  inflateEnd(&z);
  if (rc == Z_STREAM_END) {
    if (!ok || ours.size() != produced) std::abort();
    if (produced != 0 && std::memcmp(ours.data(), theirs.data(), produced) != 0) std::abort();
    if (produced > max_size) {
      if (capped_outcome != InflateOutcome::TooLarge) std::abort();
    } else {
      if (capped_outcome != InflateOutcome::Ok || capped.size() != produced) std::abort();
      if (produced != 0 && std::memcmp(capped.data(), theirs.data(), produced) != 0) std::abort();
    }
  }
  return 0;
}
