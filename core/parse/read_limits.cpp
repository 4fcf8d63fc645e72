/*
 * Derives the inflate and output caps from ReadLimits and the sizes involved, and builds the
 * SchemaViolation errors for a passed cap. Each cap is a ratio times a size, saturated at
 * kUnlimited and never below its fixed allowance. A given output_size is the exception and is used
 * as it stands.
 */
#include "core/parse/read_limits.h"
#include "core/unicode/quoted_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace sorvo::reader {

namespace {

// ratio × size, saturating at kUnlimited; an infinite ratio is no limit.
uint64_t scaled(double ratio, uint64_t size) {
  // An infinite ratio gives an infinite product, and an infinite ratio times a zero size gives
  // NaN; the negated comparison sends both of these to kUnlimited.
  const double product = ratio * static_cast<double>(size);
  // 2^64 is the first double past the range.
  if (!(product < 18446744073709551616.0)) return ReadLimits::kUnlimited;
  // Example: ratio 100 and 3000 bytes give 300000. The cast truncates any fraction, so 2.5 times 3
  // gives 7.
  return static_cast<uint64_t>(product);
}

void append_number(std::string& out, double value) {
  char digits[32];
  // to_chars without a precision writes the shortest text that reads back as the same double, and
  // 32 bytes hold any such text.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_number(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

uint64_t entry_inflate_limit(const ReadLimits& limits, uint64_t compressed) {
  // Example: a 500-byte entry at ratio 100 gives 50000, which is below the 100 KiB allowance, so
  // the limit is 102400.
  return std::max(kEntryAllowance, scaled(limits.inflate_ratio, compressed));
}

uint64_t package_inflate_limit(const ReadLimits& limits, uint64_t file_size) {
  return std::max(kPackageAllowance, scaled(limits.inflate_ratio, file_size));
}

uint64_t output_limit(const ReadLimits& limits, uint64_t file_size) {
  if (limits.output_size) return *limits.output_size;
  // Example: a 1 MiB file gives 100 MiB, so the 256 MiB allowance applies. The ratio takes over
  // only above about 2.56 MiB.
  return std::max(kOutputAllowance, scaled(static_cast<double>(kOutputRatio), file_size));
}

SorvoXlsxError entry_ratio_exceeded(std::string_view entry_name, double ratio) {
  std::string message = "entry ";
  append_quoted(message, entry_name);
  message += " inflates to more than ";
  append_number(message, ratio);
  message += " times its compressed size; raise limits[\"inflate_ratio\"] to read it";
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

SorvoXlsxError package_ratio_exceeded(double ratio) {
  std::string message = "the entries inflate to more than ";
  append_number(message, ratio);
  message += " times the size of the file; raise limits[\"inflate_ratio\"] to read it";
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

SorvoXlsxError inflated_size_exceeded(uint64_t limit) {
  std::string message = "the entries inflate to more than ";
  append_number(message, limit);
  message += " bytes in all; raise limits[\"inflated_size\"] to read them";
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

SorvoXlsxError output_size_exceeded(uint64_t limit) {
  std::string message = "the output would exceed ";
  append_number(message, limit);
  message += " bytes; raise limits[\"output_size\"] to produce it";
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

}  // namespace sorvo::reader
