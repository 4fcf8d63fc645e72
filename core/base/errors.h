// Error and lint records shared by every part of the engine.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvo {

enum class ErrorCode : unsigned char {
  EmptyWorkbook,
  DuplicateSheetName,
  InvalidSheetName,
  BadCellRef,
  BadColor,
  InvalidJson,
  SchemaViolation,
  Encryption,
  // Memory ran out. Never shown as a code: the binding raises MemoryError.
  OutOfMemory,
  // A system call on a file failed: `message` names the file and `os_error`
  // holds the errno value. The binding raises it as the host's OSError.
  Io,

  // Outcomes, not faults: they end a read early on purpose so that its
  // caller can take another way, and never reach the user as an error.
  // They stay last: is_outcome() tells them apart by their place.

  // A read rendering rows while it reads met a key that unsettles what they
  // were rendered with: the caller reads again without rendering.
  ReadAgain,
  // A cell's "type" did not come first: the cell is read again once its
  // type has been looked up.
  TypeNotFirst,
  // A source that cannot say where a fault stands found one: the caller
  // reads again with a source that can.
  Unlocated,
  // Host code the engine called raised an exception, which is pending: the
  // binding raises that exception as it is.
  HostException,
};

// Whether `code` is one of the outcomes above rather than a fault.
inline bool is_outcome(ErrorCode code) { return code >= ErrorCode::ReadAgain; }

std::string_view error_code_name(ErrorCode code);

struct SorvoXlsxError {
  ErrorCode code;
  std::string message;
  int os_error = 0;  // for ErrorCode::Io
};

enum class LintCode : unsigned char {
  ClampedColumnWidth,
  ClampedOutlineLevel,
  DroppedDuplicateMerge,
  ClampedFreeze,
};

std::string_view lint_code_name(LintCode code);

struct Lint {
  LintCode code;
  std::string message;
};

using LintList = std::vector<Lint>;

// Success, or one error. Engine functions return this instead of throwing.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(SorvoXlsxError error) : failed_(true), error_(std::move(error)) {}
  static Status ok() { return {}; }

  bool failed() const { return failed_; }
  explicit operator bool() const { return !failed_; }
  const SorvoXlsxError& error() const& { return error_; }
  SorvoXlsxError&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  SorvoXlsxError error_{ErrorCode::SchemaViolation, {}};
};

// A value, or one error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(SorvoXlsxError error) : failed_(true), error_(std::move(error)) {}
  Result(Status status) : failed_(true), error_(std::move(status).error()) {}

  bool failed() const { return failed_; }
  explicit operator bool() const { return !failed_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  const SorvoXlsxError& error() const& { return error_; }
  SorvoXlsxError&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  T value_{};
  SorvoXlsxError error_{ErrorCode::SchemaViolation, {}};
};

inline SorvoXlsxError make_error(ErrorCode code, std::string message) {
  return SorvoXlsxError{code, std::move(message)};
}

// The error of a failed allocation (its message needs no allocation).
inline SorvoXlsxError out_of_memory() { return SorvoXlsxError{ErrorCode::OutOfMemory, "out of memory"}; }

// Runs `body`, which returns a Status or a Result, at an entry point of the
// engine: an allocation that fails anywhere inside (std::bad_alloc from a
// container or a byte buffer) comes back as the out-of-memory error, after
// the unwinding has released what the body held.
template <class F>
auto guard_memory(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

// "Io": `os_error` (an errno value) from a system call on `file`.
inline SorvoXlsxError make_io_error(std::string file, int os_error) {
  return SorvoXlsxError{ErrorCode::Io, std::move(file), os_error};
}

}  // namespace sorvo

#define SORVO_TRY(expr)                  \
  do {                                   \
    ::sorvo::Status sorvo_status_ = (expr); \
    if (sorvo_status_.failed()) return sorvo_status_; \
  } while (0)
