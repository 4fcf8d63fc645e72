// Reading the `opts` dict of the write functions.
#pragma once

#include <optional>
#include <string>

#include "core/pipeline/write_pipeline.h"
#include "python/py_ref.h"

namespace sorvo::py {

// opts["output"]: a path or a writable binary file object.
struct OutputTarget {
  bool set = false;
  std::string path;  // in the file system's encoding, when a path was given
  PyRef file;        // when a file object was given
};

struct CallOptions {
  WriteOptions write;
  OutputTarget output;
  std::optional<std::string> locale;  // read only by create_writer
};

// Reads `opts` (nullptr or None: no options); "locale" only when asked.
// Returns false with the exception set: TypeError for an unknown key or a
// value of the wrong type, SorvoXlsxError for text that is not valid UTF-8 or
// a compression that does not exist; each message names the option.
bool read_options(PyObject* opts, CallOptions& out, bool read_locale = false);

// The compression `opts` asks for, when it names a valid one; no exception.
// For writes that read their options after their input, so that rows can be
// compressed while the input is still being read.
void peek_compression(PyObject* opts, WriteOptions& out);

// Lets other Python threads run while the engine blocks, unless the engine
// already runs without the interpreter lock.
BlockingHooks release_gil_hooks();

}  // namespace sorvo::py
