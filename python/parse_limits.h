// The `limits` argument of parse() and parse_arrow().
#pragma once

#include "core/parse/read_limits.h"
#include "python/py_ref.h"

namespace sorvo::py {

// Reads None or a dict with any of the keys "inflate_ratio" (a positive
// number), "inflated_size" and "output_size" (non-negative ints) into `out`;
// a key given None lifts its limit, a key left out keeps the default.
// Returns false with TypeError (wrong type, unknown key) or ValueError (a
// number out of range) set.
bool read_parse_limits(PyObject* value, reader::ReadLimits& out);

}  // namespace sorvo::py
