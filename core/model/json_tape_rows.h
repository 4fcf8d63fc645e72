// Rows read from a whole parse of their text (simdjson's DOM tape), with no
// positions: each function here only answers "it reads" or "it does not",
// and a caller that hears "not" reads the text again with the positioned
// source to report the fault.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <vector>

#include "core/model/workbook.h"

namespace sorvo {

// Parses a padded text holding a JSON array whole, to the parser's tape.
// The depth limit is the one the positioned read applies to skipped values,
// so that whatever parses here also reads there. False on any fault.
bool parse_array_tape(simdjson::dom::parser& tape, const char* text, size_t length, simdjson::dom::element& root);

// Reads a padded chunk of rows (a JSON array) through the tape: rows are
// appended to `rows`, their cells to `store`. False on any fault.
bool read_tape_rows(simdjson::dom::parser& tape, simdjson::padded_string_view padded, std::vector<Row>& rows,
                    CellStore& store);

}  // namespace sorvo
