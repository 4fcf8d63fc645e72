// Fuzz target: any bytes as a workbook JSON text, through the whole
// one-shot write. The result must be package bytes or one error value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pipeline/write_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvo::StringSink sink;
  sorvo::WriteOptions options;
  auto result = sorvo::write_from_json_text(std::string_view(reinterpret_cast<const char*>(data), size), options, sink);
  if (!result.failed() && sink.bytes.size() < 22) __builtin_trap();  // a package ends with its directory record
  return 0;
}
