// The compound file (MS-CFB) that holds an encrypted package: two streams
// under the root, "EncryptionInfo" then "EncryptedPackage", written in one
// piece of memory of its exact final size. Every failure is "Encryption",
// "cfb: {detail}".
//
// The file is version 3 (512-byte sectors, 64-byte mini sectors), the form
// every reader opens; LibreOffice refuses version 4. A version-3 file may
// hold no more than 2 GiB, so a package too large for that is stored in a
// version-4 file (4096-byte sectors), which has no such limit.
//
// Layout, in sector order after the header: the EncryptedPackage stream (or,
// when it is below the mini-stream cutoff, the mini stream that starts with
// it), the EncryptionInfo stream when it is not in the mini stream, the
// mini stream, the mini FAT, the directory, the FAT, the DIFAT. Every stream
// lies in consecutive sectors, so the EncryptedPackage bytes can be written
// (and encrypted) where they finally lie before the rest is built.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"

namespace sorvo {

inline constexpr size_t kVersion3SectorSize = 512;
inline constexpr size_t kVersion4SectorSize = 4096;
// The most a version-3 file may hold.
inline constexpr size_t kVersion3MaxFileSize = size_t{1} << 31;

struct CompoundFileLayout {
  size_t sector_size = kVersion3SectorSize;
  size_t file_size = 0;
  // Where the EncryptedPackage stream lies in the file: right after the
  // header sector.
  size_t package_offset() const { return sector_size; }
};

// The size of a file with `sector_size`-byte sectors for streams of these
// sizes.
Result<CompoundFileLayout> measure_compound_file(size_t sector_size, size_t info_size, size_t package_size);

// Version 3 when the file fits in it, version 4 otherwise.
Result<CompoundFileLayout> choose_compound_file(size_t info_size, size_t package_size);

// Builds the compound file in `file`, which has exactly layout.file_size
// bytes and already holds the EncryptedPackage stream's `package_size` bytes
// at layout.package_offset(); the EncryptionInfo stream gets `info`. Every
// other byte of the file is written.
Status build_compound_file(char* file, const CompoundFileLayout& layout, std::string_view info,
                           size_t package_size);

// Both steps with the two payloads at hand; a `sector_size` of 0 lets the
// size of the package choose.
Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package,
                                             size_t sector_size = 0);

}  // namespace sorvo
