// A libgsf output over one fixed region of memory: the compound file is
// built in the memory that is finally handed over, so nothing is copied out
// of the library's own buffers. Without a region it only measures: it counts
// the bytes and keeps the header, which is how the exact size of a file is
// learnt before its memory is allocated.
#pragma once

#include <gsf/gsf-output.h>

#include <cstddef>

namespace sorvo {

struct SinkRegion {
  char* data = nullptr;  // nullptr: measure only
  size_t capacity = 0;
  size_t size = 0;           // bytes written so far (the furthest offset reached)
  char header[512] = {};     // when measuring: the first 512 bytes written
};

// A new output (one reference, released with g_object_unref) over `region`,
// which must outlive it. A write that would pass the capacity fails, and so
// does one whose source lies inside the region anywhere but at its
// destination: bytes already in place stay where they are and are not
// copied. Writes after a seek past the end fill the gap with zeros.
GsfOutput* region_sink_new(SinkRegion* region);

}  // namespace sorvo
