#include "core/encrypt/compound_file.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/encrypt/cfb_allocation.h"

namespace sorvo {

namespace {

constexpr unsigned kSectorSize = 4096;    // a version-4 compound file
constexpr unsigned kMiniSectorSize = 64;  // streams below 4096 bytes live in the mini stream
// libgsf records stream sizes in 32 bits and would write a wrong size
// beyond this.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;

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

// Creates stream `name` under the root, writes all of `bytes` and closes it.
Status write_stream(GsfOutfile* root, const char* name, std::string_view bytes) {
  if (bytes.size() > kMaxStreamSize) {
    return cfb_error(std::string("stream ") + name + " of " + std::to_string(bytes.size()) +
                     " bytes exceeds the 4294967295-byte limit of a compound-file stream");
  }
  GsfRef<GsfOutput> stream(gsf_outfile_new_child(root, name, FALSE));
  if (!stream) return cfb_error(std::string("could not create stream ") + name);
  if (!gsf_output_write(stream.get(), bytes.size(), reinterpret_cast<const guint8*>(bytes.data()))) {
    return cfb_error(std::string("could not write stream ") + name, stream.get());
  }
  if (!gsf_output_close(stream.get())) return cfb_error(std::string("could not close stream ") + name, stream.get());
  return {};
}

}  // namespace

Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package) {
  init_gsf_once();
  GsfRef<GsfOutput> sink(gsf_output_memory_new());
  if (!sink) return cfb_error("could not create the in-memory output");
  GsfRef<GsfOutfile> root(gsf_outfile_msole_new_full(sink.get(), kSectorSize, kMiniSectorSize));
  if (!root) return cfb_error("could not create the compound file", sink.get());

  SORVO_TRY(write_stream(root.get(), "EncryptionInfo", info));
  SORVO_TRY(write_stream(root.get(), "EncryptedPackage", package));
  // Closing the root writes the directory and allocation tables and closes
  // the sink with it; the sink is not closed a second time.
  if (!gsf_output_close(GSF_OUTPUT(root.get()))) return cfb_error("could not finish the compound file", sink.get());
  if (gsf_output_error(sink.get()) != nullptr) return cfb_error("could not finish the compound file", sink.get());

  const gsf_off_t size = gsf_output_size(sink.get());
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  if (size <= 0 || bytes == nullptr) return cfb_error("the compound file came out empty");
  ByteBuffer out;
  SORVO_TRY(copy_completing_allocation({reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)}, out));
  return out;
}

}  // namespace sorvo
