// The one-shot write: a workbook description in, package bytes and lints out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/encrypt/secret.h"
#include "core/model/workbook.h"
#include "core/package/deflate.h"
#include "core/package/output_sink.h"
#include "core/package/package_writer.h"

namespace sorvo {

struct WriteOptions {
  DocMeta meta;
  std::optional<SecretString> password;  // encrypt when present and non-empty; wiped when released
  Compression compression = Compression::None;
  BlockingHooks blocking;  // run around the engine's waits
};

inline constexpr std::string_view kDefaultLocale = "en-US";

// Validates, renders and packages `workbook` into `sink`; returns the lints.
// The workbook is consumed: each sheet's cells are released once rendered.
// Every write function here reports exhausted memory as the out-of-memory
// error, having released what it took.
Result<LintList> write_workbook(Workbook workbook, const WriteOptions& options, OutputSink& sink);

class ChunkPipeline;
class EagerRows;
class StyleRegistry;

// The same for a workbook whose rows were rendered while it was read:
// `eager` holds them (and their first render fault) and `registry` the
// styles they registered. `pipeline` compresses the worksheets when the
// options ask for compression (the one that `eager` used, if any).
Result<LintList> finish_workbook(Workbook workbook, EagerRows* eager, StyleRegistry& registry,
                                 ChunkPipeline* pipeline, const WriteOptions& options, OutputSink& sink);

// A pipeline for the compression the options ask for; none for "none".
std::unique_ptr<ChunkPipeline> make_pipeline(const WriteOptions& options);

// Reads a workbook with `read(rows, workbook)` and writes it, rendering rows
// as they are read. `read` hands `rows` to its schema reader (nullptr: keep
// rows in the model); when it ends with the outcome ReadAgain, the workbook
// is read a second time without the row sink.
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

}  // namespace sorvo

#include "core/package/chunk_pipeline.h"
#include "core/pipeline/eager_rows.h"

namespace sorvo {

template <class Read>
Result<LintList> write_while_reading(Read&& read, const WriteOptions& options, OutputSink& sink) {
  return guard_memory([&]() -> Result<LintList> {
    {
      StyleRegistry registry;
      EagerRows rows(registry);
      // Declared after the rows it delivers to, so that it stops first. While
      // the input is read, waits keep whatever the caller holds.
      std::unique_ptr<ChunkPipeline> pipeline = make_pipeline(options);
      if (pipeline) {
        pipeline->set_blocking({});
        rows.set_pipeline(pipeline.get());
      }
      Workbook workbook;
      Status status = read(&rows, workbook);
      if (!status.failed() || status.error().code != ErrorCode::ReadAgain) {
        if (status.failed()) return std::move(status).error();
        sink.input_read();
        if (pipeline) {
          pipeline->set_blocking(options.blocking);
        } else {
          // Options read along with the input may ask for compression only now.
          pipeline = make_pipeline(options);
        }
        return finish_workbook(std::move(workbook), &rows, registry, pipeline.get(), options, sink);
      }
    }
    Workbook workbook;
    Status status = read(nullptr, workbook);
    if (status.failed()) return std::move(status).error();
    sink.input_read();
    return write_workbook(std::move(workbook), options, sink);
  });
}

}  // namespace sorvo
