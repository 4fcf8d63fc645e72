/*
 * Parses POSIX TZ strings (a standard name and offset, optionally a daylight name, offset and two
 * rule dates) and finds, for a UTC instant, the span of instants sharing its UTC offset. Offsets
 * in the string count west of UTC and are stored negated, so east is positive. span_at builds the
 * daylight start and end instants for the instant's local year and the years either side, sorts
 * them, and returns the span from the last change at or before the instant to the next. The
 * calendar helpers count days since 1970-01-01 in the proleptic Gregorian calendar.
 */
#include "core/arrow/posix_tz.h"

#include <algorithm>

namespace sorvo::arrow {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Instants further than about a million years from 1970 take standard time:
// the calendar arithmetic below stays far from overflow.
constexpr int64_t kRuleLimit = int64_t{1} << 45;

// Rounds toward negative infinity: floor_div(-1, 7) is -1 where -1 / 7 is 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a % b < 0) != (b < 0)); }

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Years count from March so the leap day ends each year: 1970-01-01 becomes year 1969, day 306
  // of it, and the sum comes out at 0.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The year of the day `days` after 1970-01-01.
int64_t year_of_day(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);  // March-based years: January and February count forward
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int64_t y, int m) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kLengths[m - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A number of one to `max_digits` digits.
bool parse_number(std::string_view text, size_t& at, size_t max_digits, int64_t& out) {
  const size_t from = at;
  out = 0;
  while (at < text.size() && is_digit(text[at]) && at - from < max_digits) out = out * 10 + (text[at++] - '0');
  return at > from;
}

// A zone abbreviation: three or more letters, or `<` three or more letters,
// digits and signs `>`.
bool parse_name(std::string_view text, size_t& at) {
  const size_t from = at;
  if (at < text.size() && text[at] == '<') {
    ++at;
    while (at < text.size() && (is_letter(text[at]) || is_digit(text[at]) || text[at] == '+' || text[at] == '-')) ++at;
    // at - from - 1 counts the characters between the brackets, which must be three or more.
    if (at >= text.size() || text[at] != '>' || at - from - 1 < 3) return false;
    ++at;
    return true;
  }
  while (at < text.size() && is_letter(text[at])) ++at;
  return at - from >= 3;
}

// [+-]hh[:mm[:ss]] with hours up to `max_hours`, as signed seconds.
bool parse_clock(std::string_view text, size_t& at, int64_t max_hours, int64_t& seconds) {
  int64_t sign = 1;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t secs = 0;
  // Three hour digits let rule times reach 167 hours; offsets are capped at 24.
  if (!parse_number(text, at, 3, hours) || hours > max_hours) return false;
  if (at < text.size() && text[at] == ':') {
    ++at;
    if (!parse_number(text, at, 2, minutes) || minutes > 59) return false;
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!parse_number(text, at, 2, secs) || secs > 59) return false;
    }
  }
  seconds = sign * (hours * 3600 + minutes * 60 + secs);
  return true;
}

}  // namespace

// Mm.w.d takes month 1–12, week 1–5 and weekday 0–6 with 0 as Sunday; Jn counts 1–365 without
// February 29; a bare n counts 0–365 with it. The time defaults to 7200 seconds and may be signed.
bool PosixTz::parse_rule_date(std::string_view text, size_t& at, RuleDate& out) {
  int64_t a = 0;
  if (at < text.size() && text[at] == 'M') {
    ++at;
    int64_t w = 0;
    int64_t d = 0;
    if (!parse_number(text, at, 2, a) || a < 1 || a > 12) return false;
    if (at >= text.size() || text[at++] != '.' || !parse_number(text, at, 1, w) || w < 1 || w > 5) return false;
    if (at >= text.size() || text[at++] != '.' || !parse_number(text, at, 1, d) || d > 6) return false;
    out.kind = RuleDate::Kind::MonthWeekDay;
    out.month = static_cast<int>(a);
    out.week = static_cast<int>(w);
    out.weekday = static_cast<int>(d);
  } else if (at < text.size() && text[at] == 'J') {
    ++at;
    if (!parse_number(text, at, 3, a) || a < 1 || a > 365) return false;
    out.kind = RuleDate::Kind::Julian1;
    out.day = static_cast<int>(a);
  } else {
    if (!parse_number(text, at, 3, a) || a > 365) return false;
    out.kind = RuleDate::Kind::Julian0;
    out.day = static_cast<int>(a);
  }
  out.time = 7200;
  if (at < text.size() && text[at] == '/') {
    ++at;
    if (!parse_clock(text, at, 167, out.time)) return false;
  }
  return true;
}

std::optional<PosixTz> PosixTz::parse(std::string_view text) {
  PosixTz tz;
  size_t at = 0;
  int64_t west = 0;
  // A standard name and offset alone mean no daylight time.
  if (!parse_name(text, at) || !parse_clock(text, at, 24, west)) return std::nullopt;
  tz.std_offset_ = -west;
  if (at == text.size()) return tz;
  if (!parse_name(text, at)) return std::nullopt;
  tz.has_dst_ = true;
  // Daylight time defaults to one hour ahead of standard time.
  tz.dst_offset_ = tz.std_offset_ + 3600;
  if (at < text.size() && text[at] != ',') {
    if (!parse_clock(text, at, 24, west)) return std::nullopt;
    tz.dst_offset_ = -west;
  }
  // Without rules, fixed month-week-day defaults apply, each at 7200 seconds local time.
  if (at == text.size()) {
    tz.start_ = RuleDate{RuleDate::Kind::MonthWeekDay, 3, 2, 0, 0, 7200};
    tz.end_ = RuleDate{RuleDate::Kind::MonthWeekDay, 11, 1, 0, 0, 7200};
    return tz;
  }
  if (text[at++] != ',' || !parse_rule_date(text, at, tz.start_)) return std::nullopt;
  if (at >= text.size() || text[at++] != ',' || !parse_rule_date(text, at, tz.end_)) return std::nullopt;
  // Anything after the end rule rejects the whole string.
  if (at != text.size()) return std::nullopt;
  return tz;
}

int64_t PosixTz::RuleDate::local_seconds(int64_t year) const {
  const int64_t new_year = days_from_civil(year, 1, 1);
  int64_t days = 0;
  switch (kind) {
    case Kind::Julian1:  // February 29 is never counted
      // In Jn, day 60 is March 1 in every year, so in leap years days from 60 on move one later.
      days = new_year + day - 1 + (leap_year(year) && day >= 60 ? 1 : 0);
      break;
    // A bare n counts from 0 and includes February 29, so it adds directly.
    case Kind::Julian0: days = new_year + day; break;
    case Kind::MonthWeekDay: {
      const int64_t first = days_from_civil(year, month, 1);
      // Weekday of the first of the month with 0 as Sunday: day 0 gives 4.
      const int64_t first_weekday = first + 4 - floor_div(first + 4, 7) * 7;  // 1970-01-01 was a Thursday
      // Days to the first wanted weekday plus whole weeks; April starting on a Thursday with week
      // 5 of Sunday gives 3 + 28 = 31, reduced to 24, the 25th.
      int64_t in_month = (weekday - first_weekday + 7) % 7 + (week - 1) * 7;
      while (in_month >= month_length(year, month)) in_month -= 7;  // week 5: the last such day
      days = first + in_month;
      break;
    }
  }
  // The rule's time may pass midnight, carrying into a later day.
  return days * kSecondsPerDay + time;
}

OffsetSpan PosixTz::span_at(int64_t utc) const {
  // Without daylight time one span covers all instants.
  if (!has_dst_) return {kSpanAlways, kSpanNever, std_offset_};
  // Beyond kRuleLimit on either side, standard time holds for a span reaching to the limit.
  if (utc >= kRuleLimit) return {kRuleLimit, kSpanNever, std_offset_};
  if (utc < -kRuleLimit) return {kSpanAlways, -kRuleLimit, std_offset_};
  // The changes of the year around the instant and of its neighbours, in
  // UTC: a start happens in standard time, an end in daylight time.
  struct Change {
    int64_t at;
    bool dst;
  };
  Change changes[6];
  // The local standard-time year picks which rules to build; the neighbouring years cover instants
  // near New Year and rules that cross it.
  const int64_t year = year_of_day(floor_div(utc + std_offset_, kSecondsPerDay));
  for (int k = 0; k < 3; ++k) {
    // With std_offset_ -18000, a start at local 7200 seconds falls at 25200 seconds UTC.
    changes[2 * k] = {start_.local_seconds(year - 1 + k) - std_offset_, true};
    changes[2 * k + 1] = {end_.local_seconds(year - 1 + k) - dst_offset_, false};
  }
  // An end at the very instant of a start (daylight time all year) comes first.
  std::sort(std::begin(changes), std::end(changes),
            [](const Change& a, const Change& b) { return a.at != b.at ? a.at < b.at : a.dst < b.dst; });
  int last = -1;
  for (int i = 0; i < 6 && changes[i].at <= utc; ++i) last = i;
  // An instant before every change takes the offset in force before the first one: standard before
  // a start, daylight before an end; the span begins at the instant, as nothing earlier is known.
  if (last < 0) return {utc, changes[0].at, changes[0].dst ? std_offset_ : dst_offset_};
  // After the last change the span ends just past the instant.
  const int64_t to = last + 1 < 6 ? changes[last + 1].at : utc + 1;
  return {changes[last].at, to, changes[last].dst ? dst_offset_ : std_offset_};
}

}  // namespace sorvo::arrow
