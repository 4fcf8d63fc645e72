// A libgsf output that writes into a ByteBuffer, so that the compound file
// is built in the buffer that is finally handed over: no copy out of the
// library's own memory output, and room reserved once up front instead of
// growth in 64 KiB steps.
#pragma once

#include <gsf/gsf-output.h>

#include "core/worksheet/byte_buffer.h"

namespace sorvo {

// A new output (one reference, released with g_object_unref) whose bytes go
// to `target`; `target` must outlive it. Writes after a seek past the end
// fill the gap with zeros. Never fails except on an invalid offset.
GsfOutput* buffer_sink_new(ByteBuffer* target);

}  // namespace sorvo
