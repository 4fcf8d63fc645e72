// The TZif files of time zones, found where Python's zoneinfo looks: each
// directory of zoneinfo.TZPATH, then the tzdata package's resources.
#pragma once

#include <string>
#include <string_view>

#include "core/arrow/time_zone.h"
#include "python/py_ref.h"

namespace sorvo::py {

class PythonZoneFiles : public arrow::ZoneFiles {
 public:
  // Needs the interpreter lock. A lookup that raises anything but an
  // ordinary Exception (MemoryError, KeyboardInterrupt) fails with that
  // exception pending; other exceptions count as "no such file".
  Result<bool> read(std::string_view key, std::string& bytes) override;
};

}  // namespace sorvo::py
