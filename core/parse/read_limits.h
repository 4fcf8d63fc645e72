// How much reading one package may inflate and produce. A file of a few
// kilobytes can otherwise ask for gigabytes: compressed data that inflates a
// thousandfold, or cells that expand into long runs of output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/base/errors.h"

namespace sorvo::reader {

struct ReadLimits {
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

  // A deflated entry may inflate to this many times its compressed size, and
  // all entries together to this many times the file's size; an entry's
  // first 100 KiB and the package's first 16 MiB are always allowed.
  // Infinity turns both checks off.
  double inflate_ratio = 100;
  // The bytes of all entries together (stored or inflated).
  uint64_t inflated_size = uint64_t{8} << 30;
  // The bytes of the output text; when absent, 256 MiB or 100 times the
  // file's size, whichever is larger.
  std::optional<uint64_t> output_size;
  // Whether each entry's content must match the CRC-32 of its central
  // directory record. Only fuzz targets turn it off, to reach past mutated
  // bytes into the parts.
  bool verify_crc = true;
};

inline constexpr uint64_t kEntryAllowance = uint64_t{100} << 10;
inline constexpr uint64_t kPackageAllowance = uint64_t{16} << 20;
inline constexpr uint64_t kOutputAllowance = uint64_t{256} << 20;
inline constexpr uint64_t kOutputRatio = 100;

// The most an entry of `compressed` bytes may inflate to.
uint64_t entry_inflate_limit(const ReadLimits& limits, uint64_t compressed);
// The most all entries of a file of `file_size` bytes may inflate to, by
// the ratio alone.
uint64_t package_inflate_limit(const ReadLimits& limits, uint64_t file_size);
// The most output text a file of `file_size` bytes may produce.
uint64_t output_limit(const ReadLimits& limits, uint64_t file_size);

// The errors (code SchemaViolation) of a limit passed; each names the limit
// and the key that raises it.
SorvoXlsxError entry_ratio_exceeded(std::string_view entry_name, double ratio);
SorvoXlsxError package_ratio_exceeded(double ratio);
SorvoXlsxError inflated_size_exceeded(uint64_t limit);
SorvoXlsxError output_size_exceeded(uint64_t limit);

}  // namespace sorvo::reader
