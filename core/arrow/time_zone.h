// Wall-clock time of a time zone: the offset from UTC at an instant, from
// the time-zone data that comes with ICU.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/errors.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BasicTimeZone;
class TimeZone;
U_NAMESPACE_END

namespace sorvo::arrow {

// The offsets of one zone. Timestamps of a column mostly fall between the
// same two transitions, so the span around the last instant asked for is
// kept and answers the next question without a lookup.
class ZoneOffsets {
 public:
  ~ZoneOffsets();
  ZoneOffsets(const ZoneOffsets&) = delete;
  ZoneOffsets& operator=(const ZoneOffsets&) = delete;

  // A zone by name ("Europe/Paris", "UTC") or fixed offset ("+05:30",
  // "-08:00"). Fails with "SchemaViolation" for a name ICU does not know.
  static Result<std::unique_ptr<ZoneOffsets>> open(std::string_view name);

  // Sets `offset` to the seconds to add to the UTC instant `utc_seconds` for
  // its wall-clock time; false when ICU cannot tell.
  bool offset_at(int64_t utc_seconds, int64_t& offset) {
    if (utc_seconds >= span_from_ && utc_seconds < span_to_) {
      offset = span_offset_;
      return true;
    }
    return look_up(utc_seconds, offset);
  }

  const std::string& name() const { return name_; }

 private:
  ZoneOffsets() = default;
  bool look_up(int64_t utc_seconds, int64_t& offset);

  std::string name_;
  std::unique_ptr<icu::TimeZone> zone_;  // null for a fixed offset
  icu::BasicTimeZone* transitions_ = nullptr;  // zone_ when it can list its transitions
  int64_t span_from_ = 0;
  int64_t span_to_ = 0;  // empty until the first look-up (or for ever, for a fixed offset)
  int64_t span_offset_ = 0;
};

// The zones of one write, each opened once however many columns name it.
class TimeZones {
 public:
  Result<ZoneOffsets*> get(std::string_view name);

 private:
  std::vector<std::unique_ptr<ZoneOffsets>> zones_;
};

}  // namespace sorvo::arrow
