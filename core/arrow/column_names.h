// Column names of a sheet table: from the header row, or the column letters.
#pragma once

#include <string>
#include <vector>

namespace sorvo::arrow {

// Unique names from the header row's cell texts, settled left to right: a
// blank name becomes the column's letters ("C"); a name already taken gets
// the first free suffix of "_1", "_2", ... ("x", "x_1", "x_2").
std::vector<std::string> header_names(std::vector<std::string> texts);

// "A", "B", ... for `count` columns.
std::vector<std::string> letter_names(size_t count);

}  // namespace sorvo::arrow
