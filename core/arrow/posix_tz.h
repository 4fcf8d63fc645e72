// A POSIX TZ string, as a zone file's footer gives it for instants past its
// last transition: "CET-1CEST,M3.5.0,M10.5.0/3" is standard time one hour
// east of UTC and daylight time from 02:00 on the last Sunday of March to
// 03:00 on the last Sunday of October.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace sorvo::arrow {

inline constexpr int64_t kSpanAlways = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kSpanNever = std::numeric_limits<int64_t>::max();

// UTC seconds [from, to) that share one offset (seconds east of UTC).
struct OffsetSpan {
  int64_t from;
  int64_t to;
  int64_t offset;
};

class PosixTz {
 public:
  // Nothing when `text` is not a TZ string: names of three or more letters
  // (or `<...>`), offsets [+-]hh[:mm[:ss]] west of UTC, and rule dates Jn,
  // n or Mm.w.d, each with an optional /time of -167 to 167 hours. Daylight
  // time without rules takes the United States' (M3.2.0,M11.1.0).
  static std::optional<PosixTz> parse(std::string_view text);

  // The offset at `utc` seconds and the span between the transitions around it.
  OffsetSpan span_at(int64_t utc) const;

 private:
  // When in a year a transition happens.
  struct RuleDate {
    enum class Kind : uint8_t { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
    int month = 0;    // Mm.w.d
    int week = 0;     // 1 to 5 (5: the last)
    int weekday = 0;  // 0 Sunday to 6 Saturday
    int day = 0;      // Jn (1 to 365) or n (0 to 365)
    int64_t time = 7200;  // seconds after midnight, local time then in effect

    int64_t local_seconds(int64_t year) const;
  };

  static bool parse_rule_date(std::string_view text, size_t& at, RuleDate& out);

  int64_t std_offset_ = 0;
  bool has_dst_ = false;
  int64_t dst_offset_ = 0;
  RuleDate start_;
  RuleDate end_;
};

}  // namespace sorvo::arrow
