// The one-shot write: a workbook description in, package bytes and lints out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/workbook.h"
#include "core/package/package_writer.h"
#include "core/pipeline/errors.h"

namespace sorvo {

struct WriteOptions {
  DocMeta meta;
  std::optional<std::string> password;  // encrypt when present and non-empty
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
Result<LintList> write_workbook(Workbook workbook, const WriteOptions& options, OutputSink& sink);

// `nul_terminated`: a NUL byte follows the text (see read_workbook_json).
Result<LintList> write_from_json_text(std::string_view text, const WriteOptions& options, OutputSink& sink,
                                      bool nul_terminated = false);

Result<LintList> write_single_sheet(std::optional<std::string> name, std::vector<Column> columns,
                                    std::vector<Row> rows, CellStore store, std::optional<std::string> locale,
                                    const WriteOptions& options, OutputSink& sink);

// Stores the package as a ZIP in `sink`, encrypted when the options carry a
// non-empty password. Shared by the one-shot and the streaming writer.
// `written` is told after each part is stored so that its memory can go.
Status emit_package(const Package& package, const WriteOptions& options, OutputSink& sink,
                    PartWritten written = nullptr, void* context = nullptr);

}  // namespace sorvo
