/*
 * Settles unique column names for a sheet table, either from the header texts, with blanks
 * replaced by column letters and duplicates suffixed, or as plain letters.
 */
#include "core/arrow/column_names.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/xml/text.h"

namespace sorvo::arrow {

std::vector<std::string> header_names(std::vector<std::string> texts) {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, uint64_t> next_suffix;  // per name, where to look for a free one
  taken.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string& name = texts[i];
    if (name.empty()) name = column_letters(static_cast<uint32_t>(i));
    if (taken.insert(name).second) continue;
    // next_suffix remembers per name where the last search stopped, so three "x" headers give x,
    // x_1, x_2 without rescanning. A suffixed name can still meet a later header: ["x","x","x_1"]
    // gives x, x_1, x_1_1.
    uint64_t& k = next_suffix.try_emplace(name, 1).first->second;
    std::string candidate;
    do {
      candidate = name + "_" + std::to_string(k++);
    } while (!taken.insert(candidate).second);
    name = std::move(candidate);
  }
  return texts;
}

std::vector<std::string> letter_names(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(column_letters(static_cast<uint32_t>(i)));
  return names;
}

}  // namespace sorvo::arrow
