// Password protection of a finished package.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/base/errors.h"
#include "core/package/output_sink.h"

namespace sorvo {

// Stores in `sink` (a sink that takes memory) the compound file that holds
// the package of `package_size` bytes encrypted with `password` (UTF-8, at
// least one byte). The sink is asked once for the file's exact size;
// `write_package` then writes the package's bytes at the pointer it is
// given, inside that memory, and they are encrypted where they lie. Fails
// with "Encryption", or with the failure of `write_package`.
Status encrypt_package(size_t package_size, const std::function<Status(char*)>& write_package,
                       std::string_view password, OutputSink& sink);

}  // namespace sorvo
