#include "core/arrow/time_zone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

namespace sorvo::arrow {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kAlways = std::numeric_limits<int64_t>::min();

bool two_digits(std::string_view text, size_t at, int& out) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') {
    return false;
  }
  out = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

// "+05:30", "-0800", "+01": seconds east of UTC, or nothing for a zone name.
std::optional<int64_t> fixed_offset(std::string_view text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int hours = 0;
  int minutes = 0;
  if (!two_digits(text, 1, hours)) return std::nullopt;
  size_t at = 3;
  if (at < text.size() && text[at] == ':') ++at;
  if (at < text.size() && !two_digits(text, at, minutes)) return std::nullopt;
  if (at < text.size() && at + 2 != text.size()) return std::nullopt;
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int64_t seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// The first whole second at or after `ms` milliseconds.
int64_t second_at_or_after(double ms) {
  const double s = std::ceil(ms / 1000.0);
  if (s >= 9.2e18) return kNever;
  if (s <= -9.2e18) return kAlways;
  return static_cast<int64_t>(s);
}

}  // namespace

ZoneOffsets::~ZoneOffsets() = default;

Result<std::unique_ptr<ZoneOffsets>> ZoneOffsets::open(std::string_view name) {
  std::unique_ptr<ZoneOffsets> zone(new ZoneOffsets());
  zone->name_.assign(name);
  if (const std::optional<int64_t> offset = fixed_offset(name)) {
    zone->span_from_ = kAlways;
    zone->span_to_ = kNever;
    zone->span_offset_ = *offset;
    return zone;
  }
  const icu::UnicodeString id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  zone->zone_.reset(icu::TimeZone::createTimeZone(id));
  if (!zone->zone_ || *zone->zone_ == icu::TimeZone::getUnknown()) {
    return make_error(ErrorCode::SchemaViolation, "unknown time zone " + quoted(name));
  }
  zone->transitions_ = dynamic_cast<icu::BasicTimeZone*>(zone->zone_.get());
  return zone;
}

bool ZoneOffsets::look_up(int64_t utc_seconds, int64_t& offset) {
  const double at = static_cast<double>(utc_seconds) * 1000.0;
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone_->getOffset(at, false, raw, dst, status);
  if (U_FAILURE(status)) return false;
  offset = (static_cast<int64_t>(raw) + dst) / 1000;
  // The span between the transitions around the instant shares its offset.
  span_from_ = utc_seconds;
  span_to_ = utc_seconds + 1;
  if (transitions_ != nullptr) {
    icu::TimeZoneTransition transition;
    span_from_ = transitions_->getPreviousTransition(at, true, transition) ? second_at_or_after(transition.getTime())
                                                                            : kAlways;
    span_to_ = transitions_->getNextTransition(at, false, transition) ? second_at_or_after(transition.getTime())
                                                                       : kNever;
    if (!(utc_seconds >= span_from_ && utc_seconds < span_to_)) {
      span_from_ = utc_seconds;
      span_to_ = utc_seconds + 1;
    }
  }
  span_offset_ = offset;
  return true;
}

Result<ZoneOffsets*> TimeZones::get(std::string_view name) {
  for (const std::unique_ptr<ZoneOffsets>& zone : zones_) {
    if (zone->name() == name) return zone.get();
  }
  Result<std::unique_ptr<ZoneOffsets>> zone = ZoneOffsets::open(name);
  if (zone.failed()) return std::move(zone).error();
  zones_.push_back(std::move(zone).value());
  return zones_.back().get();
}

}  // namespace sorvo::arrow
