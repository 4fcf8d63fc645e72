// The fixed parts of the ZIP format that the archive writer and the reader
// share: record signatures and sizes, the tag of the ZIP64 extra field, and
// the markers that send a classic field's value to the ZIP64 records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvo::zip {

inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr size_t kLocalSize = 30;    // a local header before its name and extra field
inline constexpr size_t kCentralSize = 46;  // a central header before its name, extra field and comment
inline constexpr size_t kEndSize = 22;      // the end record without its comment
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

inline constexpr uint16_t kZip64Tag = 0x0001;
inline constexpr uint32_t kMarker32 = 0xFFFFFFFFu;
inline constexpr uint16_t kMarker16 = 0xFFFF;

}  // namespace sorvo::zip
