/*
 * Turns format descriptions for plain numbers, percentages, currency amounts and dates into a
 * number-format reference, either a builtin id or a custom format code. Small helpers build the
 * digit pattern, add a negative section and choose the currency symbol and its position from a
 * locale's region subtag. Decimal counts above kMaxDecimals are rejected; raw codes are passed
 * through unchecked.
 */
#include "core/style/number_format.h"
#include "core/unicode/quoted_text.h"

#include <array>

namespace sorvo {

namespace {

Status check_decimals(uint32_t decimals) {
  if (decimals <= kMaxDecimals) return {};
  return make_error(ErrorCode::SchemaViolation, "decimals " + std::to_string(decimals) +
                                                    " exceeds the maximum of " + std::to_string(kMaxDecimals));
}

// Example: 2 decimals grouped gives "#,##0.00"; 0 decimals ungrouped gives "0".
std::string base_code(uint32_t decimals, bool grouped) {
  std::string code = grouped ? "#,##0" : "0";
  if (decimals != 0) {
    code += '.';
    code.append(decimals, '0');
  }
  return code;
}

// Example: "0.00" with Red becomes "0.00;[Red]-0.00", and with Parens becomes "0.00;(0.00)".
// Minus, like no style, leaves the code as it is.
std::string with_negative(std::string code, const std::optional<NegativeStyle>& negative) {
  if (!negative) return code;
  switch (*negative) {
    case NegativeStyle::Red: return code + ";[Red]-" + code;
    case NegativeStyle::Parens: return code + ";(" + code + ")";
    case NegativeStyle::RedParens: return code + ";[Red](" + code + ")";
    case NegativeStyle::Minus: return code;
  }
  return code;
}

// Region subtags whose currency symbol follows the number.
constexpr std::array<std::string_view, 19> kSuffixRegions = {"ES", "PT", "FR", "DE", "IT", "NL", "BE",
                                                             "AT", "IE", "FI", "GR", "PL", "SE", "DK",
                                                             "CZ", "HU", "RO", "NO", "CH"};

// Several dollar codes share "$", a few codes have fixed symbols, and any other code is shown as
// its own text.
std::string_view currency_symbol(std::string_view code) {
  for (std::string_view dollar : {"USD", "MXN", "CAD", "AUD", "ARS", "CLP", "COP"}) {
    if (code == dollar) return "$";
  }
  if (code == "EUR") return "\xE2\x82\xAC";
  if (code == "GBP") return "\xC2\xA3";
  if (code == "JPY" || code == "CNY") return "\xC2\xA5";
  if (code == "BRL") return "R$";
  return code;
}

// Only the second subtag counts as the region: "de-DE" gives "DE", which follows, while "en-US"
// does not. "fr" has no region, and "zh-Hant-TW" yields "Hant", which is rejected for its length.
bool symbol_follows(std::string_view locale) {
  const size_t dash = locale.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view region = locale.substr(dash + 1);
  region = region.substr(0, region.find('-'));
  if (region.size() != 2) return false;
  for (std::string_view r : kSuffixRegions) {
    if (r == region) return true;
  }
  return false;
}

}  // namespace

Result<NumFmtRef> number_format_choice(const NumberFormat& format) {
  // A raw code takes precedence over every other field and is not checked.
  if (format.raw) return NumFmtRef::custom(*format.raw);
  const uint32_t decimals = format.decimals.value_or(0);
  SORVO_TRY(check_decimals(decimals));
  return NumFmtRef::custom(with_negative(base_code(decimals, format.grouped.value_or(true)), format.negative));
}

Result<NumFmtRef> percent_choice(uint32_t decimals) {
  // Only 0 and 2 decimals map to builtin ids. Any other count is checked and built as a custom
  // code, so 3 gives "0.000%".
  if (decimals == 0) return NumFmtRef::builtin_id(9);
  if (decimals == 2) return NumFmtRef::builtin_id(10);
  SORVO_TRY(check_decimals(decimals));
  std::string code = "0.";
  code.append(decimals, '0');
  code += '%';
  return NumFmtRef::custom(std::move(code));
}

Result<NumFmtRef> currency_choice(const CurrencyFormat& currency, std::string_view workbook_locale) {
  // Currency defaults to 2 decimals and is always grouped.
  const uint32_t decimals = currency.decimals.value_or(2);
  SORVO_TRY(check_decimals(decimals));
  // The code stands between double quotes in the format code; a double quote
  // of its own would end that literal early and turn the rest into format
  // characters. Every other character is shown as it is.
  if (currency.code.find('"') != std::string::npos) {
    std::string message = "currency code ";
    append_quoted(message, currency.code);
    message += " contains a forbidden character (\")";
    return make_error(ErrorCode::SchemaViolation, std::move(message));
  }
  const std::string number = base_code(decimals, true);
  std::string symbol = "\"";
  // Example: "USD" with the symbol on, under "en-US", gives "\"$\"#,##0.00". "CHF" with the symbol
  // off, under "de-CH", puts the code and a space after the number: "#,##0.00\"CHF \"".
  if (currency.symbol.value_or(true)) {
    symbol += currency_symbol(currency.code);
  } else {
    symbol += currency.code;
    symbol += ' ';
  }
  symbol += '"';
  // A locale set on the currency overrides the workbook's locale.
  const std::string_view locale = currency.locale ? std::string_view(*currency.locale) : workbook_locale;
  std::string code = symbol_follows(locale) ? number + symbol : symbol + number;
  return NumFmtRef::custom(with_negative(std::move(code), currency.negative));
}

NumFmtRef date_choice(const DateFormat* format) {
  // No format, or no kind, gets the same builtin id as DateKind::Date; a raw code is used as
  // given.
  if (format == nullptr) return NumFmtRef::builtin_id(14);
  if (format->raw) return NumFmtRef::custom(*format->raw);
  if (!format->kind) return NumFmtRef::builtin_id(14);
  switch (*format->kind) {
    case DateKind::Date: return NumFmtRef::builtin_id(14);
    case DateKind::DateTime: return NumFmtRef::builtin_id(22);
    case DateKind::MonthYear: return NumFmtRef::builtin_id(17);
  }
  return NumFmtRef::builtin_id(14);
}

}  // namespace sorvo
