// Reading a TZif file (the zone files of the tz database, RFC 8536): the
// instants at which a zone's offset from UTC changes, and the rule of the
// footer for instants past the last of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/arrow/posix_tz.h"

namespace sorvo::arrow {

struct ZoneTable {
  std::vector<int64_t> times;    // UTC seconds of the transitions, ascending
  std::vector<int32_t> offsets;  // seconds east of UTC from each transition on
  int32_t before = 0;            // before the first transition (time type 0)
  std::optional<PosixTz> after;  // past the last transition, when the file has a rule

  OffsetSpan span_at(int64_t utc) const;
};

// Whether `bytes` start as a TZif file does.
bool looks_like_tzif(std::string_view bytes);

// Reads a TZif file of any version: the 64-bit data and the footer of
// version 2 and later, the 32-bit data of version 1. False when the file is
// truncated or inconsistent (counts, type indices, transitions out of order,
// a footer that is no TZ string). Leap-second records are skipped: the
// instants are POSIX time, as Arrow's are.
bool read_tzif(std::string_view bytes, ZoneTable& out);

}  // namespace sorvo::arrow
