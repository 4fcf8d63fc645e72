/*
 * Resolves the time-zone names of columns into ZoneOffsets and keeps each one for reuse. A name is
 * tried as a fixed offset, then as "UTC", and only then as a key looked up through ZoneFiles,
 * whose bytes must form a TZif file that read_tzif accepts. TimeZones::get caches by exact name,
 * so each zone's file is read once per write.
 */
#include "core/arrow/time_zone.h"
#include "core/unicode/quoted_text.h"

#include <optional>

namespace sorvo::arrow {

namespace {

bool two_digits(std::string_view text, size_t at, int& out) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') {
    return false;
  }
  out = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

// "+05:30", "-0800", "+01": seconds east of UTC, or nothing for a zone name.
std::optional<int64_t> fixed_offset(std::string_view text) {
  // "+05:30" gives 5 hours and 30 minutes, 19800 seconds; "-0800" gives -28800; "+01" stops after
  // the hours. Nothing may follow the minutes, so "+05:301" is refused, as are hours above 23 or
  // minutes above 59.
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

// Whether `key` can name a zone file: parts of letters, digits and "_-+."
// between single slashes, none of them "." or "..", so that it stays below
// the directory it is looked up in.
bool zone_key(std::string_view key) {
  if (key.empty() || key.size() > 255) return false;
  size_t part = 0;
  // The loop runs one past the end so the last part is checked like the others. A leading,
  // trailing or doubled slash makes an empty part and is refused.
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '/') {
      const std::string_view name = key.substr(part, i - part);
      if (name.empty() || name == "." || name == "..") return false;
      part = i + 1;
      continue;
    }
    const char c = key[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-' || c == '+' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

SorvoXlsxError unknown_zone(std::string_view name) {
  return make_error(ErrorCode::SchemaViolation, "unknown time zone " + quoted(name));
}

Result<std::unique_ptr<ZoneOffsets>> open_zone(std::string_view name, ZoneFiles* files) {
  // Fixed offsets and UTC are tried first and never touch `files`, so they work when it is null.
  if (const std::optional<int64_t> offset = fixed_offset(name)) {
    return std::make_unique<ZoneOffsets>(std::string(name), *offset);
  }
  if (name == "UTC") return std::make_unique<ZoneOffsets>(std::string(name), 0);
  if (files == nullptr || !zone_key(name)) return unknown_zone(name);
  std::string bytes;
  Result<bool> found = files->read(name, bytes);
  if (found.failed()) return std::move(found).error();
  // A missing file and a file without the TZif magic both read as an unknown zone. A file with the
  // magic that fails to parse gets its own error.
  if (!found.value() || !looks_like_tzif(bytes)) return unknown_zone(name);
  ZoneTable table;
  if (!read_tzif(bytes, table)) {
    return make_error(ErrorCode::SchemaViolation, "the file of time zone " + quoted(name) + " is not a valid TZif file");
  }
  return std::make_unique<ZoneOffsets>(std::string(name), std::move(table));
}

}  // namespace

Result<ZoneOffsets*> TimeZones::get(std::string_view name, ZoneFiles* files) {
  // A linear search by exact name. Failures are not stored, so a failing name is tried again on
  // each call. The zones sit behind unique_ptr, so pointers handed out stay valid as zones_ grows.
  for (const std::unique_ptr<ZoneOffsets>& zone : zones_) {
    if (zone->name() == name) return zone.get();
  }
  Result<std::unique_ptr<ZoneOffsets>> zone = open_zone(name, files);
  if (zone.failed()) return std::move(zone).error();
  zones_.push_back(std::move(zone).value());
  return zones_.back().get();
}

}  // namespace sorvo::arrow
