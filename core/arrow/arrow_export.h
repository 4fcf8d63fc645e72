// Hands a SheetTable out through the Arrow C data and C stream interfaces.
#pragma once

#include <memory>

#include "core/arrow/c_data_interface.h"
#include "core/arrow/sheet_table.h"

namespace sorvo::arrow {

// Fills `out` with the table's schema: a struct with one nullable field per
// column. The schema owns copies of the names. Throws std::bad_alloc only,
// leaving `out` untouched.
void export_schema(const SheetTable& table, ArrowSchema* out);

// Fills `out` with a stream that yields the whole table as one record batch
// (a struct array), then ends. The stream and every array it hands out share
// the table, so the buffers stay valid until the last of them is released,
// from any thread; nothing is copied. Throws std::bad_alloc only, leaving
// `out` untouched.
void export_stream(std::shared_ptr<const SheetTable> table, ArrowArrayStream* out);

}  // namespace sorvo::arrow
