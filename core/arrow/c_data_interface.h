// The Arrow C data interface: the three structs through which Arrow
// producers (pyarrow, pandas, polars, DuckDB, ...) hand out columnar data
// without copying. The layout is a stable, published ABI meant to be
// declared by every consumer; the guard macros are the ones the ABI names,
// so that another declaration of the same structs in one translation unit is
// skipped.
#pragma once

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

// A type (and, for a struct type, its fields): `format` is the type's format
// string ("l" int64, "u" utf8, "tsu:Europe/Paris" timestamp, "+s" struct...).
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  // Frees everything the producer allocated; set to null once released.
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

// The data of one array: `length` values starting at `offset` within the
// buffers, whose number and meaning depend on the type.
struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

// A stream of arrays of one type (record batches: struct arrays). The
// callbacks return 0 or an errno value; get_next marks the end of the stream
// by leaving `out` released (its release callback null).
struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  // The message of the last failing call, valid until the next call; may be null.
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

}  // extern "C"
