// Wall-clock time of a time zone: the offset from UTC at an instant, from
// the zone's TZif file or a fixed offset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/posix_tz.h"
#include "core/arrow/tzif.h"
#include "core/base/errors.h"

namespace sorvo::arrow {

// Where the TZif files of named zones come from; the engine reads no files
// itself.
class ZoneFiles {
 public:
  virtual ~ZoneFiles() = default;
  // Sets `bytes` to the file of zone `key` ("Europe/Berlin"; a relative path
  // without "." or ".." parts) and returns true, or returns false when there
  // is no such file. Fails only when the lookup itself fails.
  virtual Result<bool> read(std::string_view key, std::string& bytes) = 0;
};

// The offsets of one zone. Timestamps of a column mostly fall between the
// same two transitions, so the span around the last instant asked for is
// kept and answers the next question without a lookup.
class ZoneOffsets {
 public:
  ZoneOffsets(std::string name, int64_t fixed_offset)
      : name_(std::move(name)), span_{kSpanAlways, kSpanNever, fixed_offset} {}
  ZoneOffsets(std::string name, ZoneTable table) : name_(std::move(name)), table_(std::move(table)) {}

  // The seconds to add to the UTC instant `utc_seconds` for its wall-clock time.
  int64_t offset_at(int64_t utc_seconds) {
    if (!(utc_seconds >= span_.from && utc_seconds < span_.to)) span_ = table_.span_at(utc_seconds);
    return span_.offset;
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  ZoneTable table_;
  OffsetSpan span_{0, 0, 0};  // empty until the first look-up, for a zone of a file
};

// The zones of one write, each read once however many columns name it.
class TimeZones {
 public:
  // The zone named `name`: a fixed offset ("+05:30", "-0800", "+01"),
  // "UTC", or a key of the tz database read through `files` (none: fixed
  // offsets and UTC only). Fails with "SchemaViolation" for a name no file
  // has or a file that is no valid TZif file, or with the fault of `files`.
  Result<ZoneOffsets*> get(std::string_view name, ZoneFiles* files);

 private:
  std::vector<std::unique_ptr<ZoneOffsets>> zones_;
};

}  // namespace sorvo::arrow
