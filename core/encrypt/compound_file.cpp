#include "core/encrypt/compound_file.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/encrypt/cfb_allocation.h"
#include "core/encrypt/region_sink.h"

namespace sorvo {

namespace {

constexpr size_t kMiniSectorSize = 64;
// libgsf keeps a stream below this size in the mini stream.
constexpr size_t kMiniStreamCutoff = 4096;
// libgsf records stream sizes in 32 bits and would write a wrong size
// beyond this.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;
constexpr char kInfoName[] = "EncryptionInfo";
constexpr char kPackageName[] = "EncryptedPackage";

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GsfRef = std::unique_ptr<T, GObjectUnref>;

void init_gsf_once() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

SorvoXlsxError cfb_error(std::string detail, GsfOutput* output = nullptr) {
  if (output != nullptr) {
    const GError* err = gsf_output_error(output);
    if (err != nullptr && err->message != nullptr) {
      detail += ": ";
      detail += err->message;
    }
  }
  return make_error(ErrorCode::Encryption, "cfb: " + detail);
}

Status check_stream_size(const char* name, size_t size) {
  if (size <= kMaxStreamSize) return {};
  return cfb_error(std::string("stream ") + name + " of " + std::to_string(size) +
                   " bytes exceeds the 4294967295-byte limit of a compound-file stream");
}

// Writes `size` bytes to a stream: from `data`, or zeros when it is null.
Status write_stream(GsfOutput* stream, const char* name, const char* data, size_t size) {
  static const char zeros[65536] = {};
  for (size_t done = 0; done < size;) {
    const size_t n = data != nullptr ? size - done : std::min(size - done, sizeof zeros);
    const char* from = data != nullptr ? data + done : zeros;
    if (!gsf_output_write(stream, n, reinterpret_cast<const guint8*>(from))) {
      return cfb_error(std::string("could not write stream ") + name, stream);
    }
    done += n;
  }
  if (!gsf_output_close(stream)) return cfb_error(std::string("could not close stream ") + name, stream);
  return {};
}

// Creates the file over `region`, the two streams in their order, writes
// them (the package stream from `package`, or zeros when measuring) and
// closes the file.
Status run_library(SinkRegion& region, size_t sector_size, std::string_view info, const char* package,
                   size_t package_size) {
  SORVO_TRY(check_stream_size(kInfoName, info.size()));
  SORVO_TRY(check_stream_size(kPackageName, package_size));
  init_gsf_once();
  // Released in reverse order: streams, root, then the sink.
  GsfRef<GsfOutput> sink(region_sink_new(&region));
  if (!sink) return cfb_error("could not create the output");
  GsfRef<GsfOutfile> root(gsf_outfile_msole_new_full(sink.get(), sector_size, kMiniSectorSize));
  if (!root) return cfb_error("could not create the compound file", sink.get());
  GsfRef<GsfOutput> info_stream(gsf_outfile_new_child(root.get(), kInfoName, FALSE));
  if (!info_stream) return cfb_error(std::string("could not create stream ") + kInfoName);
  SORVO_TRY(write_stream(info_stream.get(), kInfoName, info.data(), info.size()));
  GsfRef<GsfOutput> package_stream(gsf_outfile_new_child(root.get(), kPackageName, FALSE));
  if (!package_stream) return cfb_error(std::string("could not create stream ") + kPackageName);
  SORVO_TRY(write_stream(package_stream.get(), kPackageName, package, package_size));
  // Closing the root writes the directory and allocation tables and closes
  // the sink with it; the sink is not closed a second time.
  if (!gsf_output_close(GSF_OUTPUT(root.get())) || gsf_output_error(sink.get()) != nullptr) {
    return cfb_error("could not finish the compound file", sink.get());
  }
  return {};
}

}  // namespace

Result<CompoundFileLayout> measure_compound_file(size_t sector_size, size_t info_size, size_t package_size) {
  if (sector_size != kVersion3SectorSize && sector_size != kVersion4SectorSize) {
    return cfb_error("unsupported sector size " + std::to_string(sector_size));
  }
  // The EncryptionInfo content does not change the layout, only its size.
  const std::string info(info_size, '\0');
  SinkRegion region;
  SORVO_TRY(run_library(region, sector_size, info, nullptr, package_size));
  CompoundFileLayout layout{sector_size, region.size};
  if (layout.file_size % sector_size != 0 || layout.file_size < 2 * sector_size) {
    return cfb_error("the file is not whole sectors");
  }
  if (sector_size == kVersion4SectorSize &&
      lists_missing_fat_sector(region.header, layout.file_size / sector_size - 1)) {
    layout.file_size += sector_size;
  }
  return layout;
}

Result<CompoundFileLayout> choose_compound_file(size_t info_size, size_t package_size) {
  // A stream as large as a version-3 file can hold leaves no room for the
  // rest of that file: no need to measure it.
  if (package_size < kVersion3MaxFileSize) {
    Result<CompoundFileLayout> v3 = measure_compound_file(kVersion3SectorSize, info_size, package_size);
    if (v3.failed() || v3.value().file_size <= kVersion3MaxFileSize) return v3;
  }
  return measure_compound_file(kVersion4SectorSize, info_size, package_size);
}

Status build_compound_file(char* file, const CompoundFileLayout& layout, std::string_view info,
                           size_t package_size) {
  const size_t offset = layout.package_offset();
  if (layout.file_size < offset || package_size > layout.file_size - offset) {
    return cfb_error("the file is too small for its streams");
  }
  SinkRegion region;
  region.data = file;
  region.capacity = layout.file_size;
  const char* package = file + offset;
  // A stream below the cutoff is kept by the library and stored in the
  // mini stream later, possibly over where it lies now: hand it a copy.
  std::string small;
  if (package_size < kMiniStreamCutoff) {
    small.assign(package, package_size);
    package = small.data();
  }
  SORVO_TRY(run_library(region, layout.sector_size, info, package, package_size));
  size_t size = region.size;
  SORVO_TRY(complete_allocation(file, size, layout.file_size, layout.sector_size));
  if (size != layout.file_size) return cfb_error("the file came out at a different size than computed");
  return {};
}

Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package, size_t sector_size) {
  Result<CompoundFileLayout> layout = sector_size == 0 ? choose_compound_file(info.size(), package.size())
                                                       : measure_compound_file(sector_size, info.size(), package.size());
  if (layout.failed()) return std::move(layout).error();
  const size_t offset = layout.value().package_offset();
  if (layout.value().file_size < offset + package.size()) return cfb_error("the file is too small for its streams");
  ByteBuffer file;
  file.reserve(layout.value().file_size);
  file.advance(layout.value().file_size);
  if (!package.empty()) std::memcpy(file.data() + offset, package.data(), package.size());
  SORVO_TRY(build_compound_file(file.data(), layout.value(), info, package.size()));
  return file;
}

}  // namespace sorvo
