#include "core/encrypt/compound_file.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "core/encrypt/buffer_sink.h"
#include "core/encrypt/cfb_allocation.h"

namespace sorvo {

namespace {

constexpr size_t kSectorSize = 4096;    // a version-4 compound file
constexpr size_t kMiniSectorSize = 64;  // streams below 4096 bytes live in the mini stream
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

SorvoXlsxError too_large(uint64_t size) {
  return cfb_error(std::string("stream ") + kPackageName + " of " + std::to_string(size) +
                   " bytes exceeds the 4294967295-byte limit of a compound-file stream");
}

// Room for the whole file: header, package sectors, the mini stream with
// its table, the directory, the allocation tables and one spare sector.
size_t estimated_file_size(size_t package_size) {
  const size_t package_sectors = (package_size + kSectorSize - 1) / kSectorSize;
  const size_t sectors = 1 + package_sectors + 3;
  const size_t table_sectors = sectors / (kSectorSize / 4 - 1) + 3;
  return (sectors + table_sectors) * kSectorSize;
}

}  // namespace

// Released in reverse order: streams, root, then the sink, which writes into
// bytes_ until the root lets go of it.
struct EncryptedContainer::Files {
  GsfRef<GsfOutput> sink;
  GsfRef<GsfOutfile> root;
  GsfRef<GsfOutput> info;
  GsfRef<GsfOutput> package;
};

EncryptedContainer::EncryptedContainer() = default;
EncryptedContainer::~EncryptedContainer() = default;

Status EncryptedContainer::open(size_t package_size) {
  if (package_size > kMaxStreamSize) return too_large(package_size);
  init_gsf_once();
  bytes_.reserve(estimated_file_size(package_size));
  files_ = std::make_unique<Files>();
  files_->sink.reset(buffer_sink_new(&bytes_));
  if (!files_->sink) return cfb_error("could not create the in-memory output");
  files_->root.reset(gsf_outfile_msole_new_full(files_->sink.get(), kSectorSize, kMiniSectorSize));
  if (!files_->root) return cfb_error("could not create the compound file", files_->sink.get());
  files_->info.reset(gsf_outfile_new_child(files_->root.get(), kInfoName, FALSE));
  if (!files_->info) return cfb_error(std::string("could not create stream ") + kInfoName);
  files_->package.reset(gsf_outfile_new_child(files_->root.get(), kPackageName, FALSE));
  if (!files_->package) return cfb_error(std::string("could not create stream ") + kPackageName);
  return {};
}

Status EncryptedContainer::write_package(std::string_view bytes) {
  if (!files_ || !files_->package) return cfb_error("the compound file is not open");
  if (bytes.size() > kMaxStreamSize - package_written_) return too_large(uint64_t{package_written_} + bytes.size());
  if (!gsf_output_write(files_->package.get(), bytes.size(), reinterpret_cast<const guint8*>(bytes.data()))) {
    return cfb_error(std::string("could not write stream ") + kPackageName, files_->package.get());
  }
  package_written_ += bytes.size();
  return {};
}

Result<ByteBuffer> EncryptedContainer::finish(std::string_view info) {
  if (!files_ || !files_->package) return cfb_error("the compound file is not open");
  GsfOutput* package = files_->package.get();
  GsfOutput* info_stream = files_->info.get();
  if (!gsf_output_close(package)) return cfb_error(std::string("could not close stream ") + kPackageName, package);
  if (!gsf_output_write(info_stream, info.size(), reinterpret_cast<const guint8*>(info.data()))) {
    return cfb_error(std::string("could not write stream ") + kInfoName, info_stream);
  }
  if (!gsf_output_close(info_stream)) return cfb_error(std::string("could not close stream ") + kInfoName, info_stream);
  // Closing the root writes the directory and allocation tables and closes
  // the sink with it; the sink is not closed a second time.
  GsfOutput* sink = files_->sink.get();
  if (!gsf_output_close(GSF_OUTPUT(files_->root.get())) || gsf_output_error(sink) != nullptr) {
    return cfb_error("could not finish the compound file", sink);
  }
  files_.reset();
  SORVO_TRY(complete_allocation(bytes_));
  return std::move(bytes_);
}

Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package) {
  EncryptedContainer container;
  SORVO_TRY(container.open(package.size()));
  SORVO_TRY(container.write_package(package));
  return container.finish(info);
}

}  // namespace sorvo
