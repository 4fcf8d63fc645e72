// Number-format choices: a built-in format id or a custom format code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/model/workbook.h"

namespace sorvo {

struct NumFmtRef {
  bool builtin = true;
  uint32_t id = 0;   // when builtin
  std::string code;  // when custom

  static NumFmtRef general() { return {}; }
  static NumFmtRef builtin_id(uint32_t id) { return {true, id, {}}; }
  static NumFmtRef custom(std::string code) { return {false, 0, std::move(code)}; }
  bool operator==(const NumFmtRef&) const = default;
};

// The most decimals a format may ask for; a spreadsheet shows no more.
inline constexpr uint32_t kMaxDecimals = 30;

// Codes for each kind of cell. They fail only when `decimals` exceeds
// kMaxDecimals or a currency code holds a double quote ("SchemaViolation").
Result<NumFmtRef> number_format_choice(const NumberFormat& format);
Result<NumFmtRef> percent_choice(uint32_t decimals);
Result<NumFmtRef> currency_choice(const CurrencyFormat& currency, std::string_view workbook_locale);
NumFmtRef date_choice(const DateFormat* format);

}  // namespace sorvo
