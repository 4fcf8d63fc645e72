// The one-shot write: a workbook description in, package bytes and lints out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encrypt/secret.h"
#include "core/model/workbook.h"
#include "core/package/package_writer.h"
#include "core/pipeline/errors.h"

namespace sorvo {

struct WriteOptions {
  DocMeta meta;
  std::optional<SecretString> password;  // encrypt when present and non-empty; wiped when released
};

inline constexpr std::string_view kDefaultLocale = "en-US";

// Where the finished bytes go. The writer asks once for memory of the exact
// final size and writes the package straight into it.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Memory for `size` bytes, or nullptr when it cannot be had (the sink
  // keeps its own record of why).
  virtual char* allocate(size_t size) = 0;
  // Told when a write has read all of its caller's input: what follows
  // (rendering, packaging, encryption) reads none of it. May come more than once.
  virtual void input_read() {}
};

// A sink that keeps the bytes in a std::string.
class StringSink final : public OutputSink {
 public:
  char* allocate(size_t size) override {
    bytes.resize(size);
    return bytes.data();
  }
  std::string bytes;
};

// Validates, renders and packages `workbook` into `sink`; returns the lints.
// The workbook is consumed: each sheet's cells are released once rendered.
// Every write function here reports exhausted memory as the out-of-memory
// error, having released what it took.
Result<LintList> write_workbook(Workbook workbook, const WriteOptions& options, OutputSink& sink);

class EagerRows;
class StyleRegistry;

// The same for a workbook whose rows were rendered while it was read:
// `eager` holds them (and their first render fault) and `registry` the
// styles they registered.
Result<LintList> finish_workbook(Workbook workbook, EagerRows* eager, StyleRegistry& registry,
                                 const WriteOptions& options, OutputSink& sink);

// Reads a workbook with `read(rows, workbook, restart)` and writes it,
// rendering rows as they are read. `read` hands `rows` to its schema reader
// (nullptr: keep rows in the model) and sets `restart` when the reader had to
// stop; the workbook is then read a second time without the row sink.
template <class Read>
Result<LintList> write_while_reading(Read&& read, const WriteOptions& options, OutputSink& sink);

// `nul_terminated`: a NUL byte follows the text (see read_workbook_json).
// `text_done(context)`, when given, is told as soon as the text is no longer
// read, so that its memory can go before the package is built.
using TextDone = void (*)(void* context);
Result<LintList> write_from_json_text(std::string_view text, const WriteOptions& options, OutputSink& sink,
                                      bool nul_terminated = false, TextDone text_done = nullptr,
                                      void* context = nullptr);

Result<LintList> write_single_sheet(std::optional<std::string> name, std::vector<Column> columns,
                                    std::vector<Row> rows, CellStore store, std::optional<std::string> locale,
                                    const WriteOptions& options, OutputSink& sink);

// Stores the package as a ZIP in `sink`, encrypted when the options carry a
// non-empty password. Shared by the one-shot and the streaming writer.
// `written` is told after each part is stored so that its memory can go.
Status emit_package(const Package& package, const WriteOptions& options, OutputSink& sink,
                    PartWritten written = nullptr, void* context = nullptr);

}  // namespace sorvo

#include "core/pipeline/eager_rows.h"

namespace sorvo {

template <class Read>
Result<LintList> write_while_reading(Read&& read, const WriteOptions& options, OutputSink& sink) {
  return guard_memory([&]() -> Result<LintList> {
    {
      StyleRegistry registry;
      EagerRows rows(registry);
      Workbook workbook;
      bool restart = false;
      Status status = read(&rows, workbook, restart);
      if (!restart) {
        if (status.failed()) return std::move(status).error();
        sink.input_read();
        return finish_workbook(std::move(workbook), &rows, registry, options, sink);
      }
    }
    Workbook workbook;
    bool restart = false;
    Status status = read(nullptr, workbook, restart);
    if (status.failed()) return std::move(status).error();
    sink.input_read();
    return write_workbook(std::move(workbook), options, sink);
  });
}

}  // namespace sorvo
