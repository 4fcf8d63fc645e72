// Password protection of a finished package.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/pipeline/errors.h"
#include "core/pipeline/write_pipeline.h"

namespace sorvo {

// Stores in `sink` the compound file that holds the package of
// `package_size` bytes encrypted with `password` (UTF-8, at least one byte).
// The sink is asked once for the file's exact size; `write_package` then
// writes the package at the pointer it is given, inside that memory, and it
// is encrypted where it lies. Fails with "Encryption".
Status encrypt_package(size_t package_size, const std::function<void(char*)>& write_package,
                       std::string_view password, OutputSink& sink);

}  // namespace sorvo
