/*
 * Gives each error and lint code its enumerator name as text through one switch per enum; a value
 * that no case names falls past the switch to a fixed name.
 */
#include "core/base/errors.h"


namespace sorvo {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::EmptyWorkbook: return "EmptyWorkbook";
    case ErrorCode::DuplicateSheetName: return "DuplicateSheetName";
    case ErrorCode::InvalidSheetName: return "InvalidSheetName";
    case ErrorCode::BadCellRef: return "BadCellRef";
    case ErrorCode::BadColor: return "BadColor";
    case ErrorCode::InvalidJson: return "InvalidJson";
    case ErrorCode::SchemaViolation: return "SchemaViolation";
    case ErrorCode::Encryption: return "Encryption";
    case ErrorCode::OutOfMemory: return "OutOfMemory";
    case ErrorCode::Io: return "Io";
    case ErrorCode::ReadAgain: return "ReadAgain";
    case ErrorCode::TypeNotFirst: return "TypeNotFirst";
    case ErrorCode::Unlocated: return "Unlocated";
    case ErrorCode::HostException: return "HostException";
  }
  // The fallback is the code that a default-built Status or Result carries.
  return "SchemaViolation";
}

std::string_view lint_code_name(LintCode code) {
  switch (code) {
    case LintCode::ClampedColumnWidth: return "ClampedColumnWidth";
    case LintCode::ClampedOutlineLevel: return "ClampedOutlineLevel";
    case LintCode::DroppedDuplicateMerge: return "DroppedDuplicateMerge";
    case LintCode::ClampedFreeze: return "ClampedFreeze";
  }
  // The lint fallback is the first enumerator's name.
  return "ClampedColumnWidth";
}

}  // namespace sorvo
