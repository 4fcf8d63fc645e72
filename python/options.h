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

// Reads `opts` (nullptr or None: no options); "locale" only when asked.
// Returns false with the exception set: TypeError for an unknown key or a
// value of the wrong type, SorvoXlsxError for text that is not valid UTF-8;
// each message names the option.
bool read_options(PyObject* opts, CallOptions& out, bool read_locale = false);

}  // namespace sorvo::py
