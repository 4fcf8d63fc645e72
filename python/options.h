// Reading the `opts` dict of the write functions.
#pragma once

#include <optional>
#include <string>

#include "core/pipeline/write_pipeline.h"
#include "python/py_ref.h"

namespace sorvo::py {

struct CallOptions {
  WriteOptions write;
  std::optional<std::string> locale;  // read only by create_writer
};

// Reads `opts` (nullptr or None: no options); "locale" only when asked. Returns false with TypeError
// set when a value has the wrong type.
bool read_options(PyObject* opts, CallOptions& out, bool read_locale = false);

}  // namespace sorvo::py
