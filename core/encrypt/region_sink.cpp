/*
 * Implements a libgsf output subclass whose writes land in a `SinkRegion` rather than in a buffer
 * of the library's own. The write handler reads the base class's `cur_offset` to place each block
 * of bytes, so the seek and close handlers have nothing to do. `region_sink_new` attaches the
 * region after construction, because instance init leaves it null.
 */
#include "core/encrypt/region_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

struct RegionSink {
  GsfOutput output;
  sorvo::SinkRegion* region;
};

struct RegionSinkClass {
  GsfOutputClass output_class;
};

G_DEFINE_TYPE(RegionSink, region_sink, GSF_OUTPUT_TYPE)

gboolean region_sink_write(GsfOutput* output, size_t size, const guint8* data) {
  sorvo::SinkRegion& region = *reinterpret_cast<RegionSink*>(output)->region;
  // A negative offset cannot address the region, so the write is refused.
  if (output->cur_offset < 0) return FALSE;
  const auto offset = static_cast<size_t>(output->cur_offset);
  // Computing `offset + size` would wrap past SIZE_MAX, so the write is refused before any byte
  // moves.
  if (size > SIZE_MAX - offset) return gsf_output_set_error(output, 0, "offset overflow");
  const size_t end = offset + size;
  const auto* source = reinterpret_cast<const char*>(data);

  if (region.data == nullptr) {
    // When measuring, only the part of a write that overlaps the header is kept. For example,
    // offset 500 and size 100 copy 12 bytes, and a write at 600 copies none.
    if (offset < sizeof region.header) {
      const size_t n = std::min(size, sizeof region.header - offset);
      std::memcpy(region.header + offset, source, n);
    }
  } else {
    if (end > region.capacity) return gsf_output_set_error(output, 0, "the file outgrew its computed size");
    // A seek past the end leaves a gap; zeroing it means no stale memory appears inside the
    // finished file.
    if (offset > region.size) std::memset(region.data + region.size, 0, offset - region.size);
    char* target = region.data + offset;
    const auto at = reinterpret_cast<uintptr_t>(source);
    const auto begin = reinterpret_cast<uintptr_t>(region.data);
    // A source inside the region has already been placed by the library, so it must sit exactly at
    // its destination and is not copied.
    if (at >= begin && at - begin < region.capacity) {
      if (source != target) return gsf_output_set_error(output, 0, "a stream is not where its bytes were placed");
    } else {
      std::memcpy(target, source, size);
    }
  }
  // `size` records the furthest end reached in both modes, which is how measuring learns the
  // file's length.
  if (end > region.size) region.size = end;
  return TRUE;
}

// The base class keeps the offset; writes land wherever it points.
gboolean region_sink_seek(GsfOutput*, gsf_off_t, GSeekType) { return TRUE; }

gboolean region_sink_close(GsfOutput*) { return TRUE; }

void region_sink_class_init(RegionSinkClass* klass) {
  klass->output_class.Write = region_sink_write;
  klass->output_class.Seek = region_sink_seek;
  klass->output_class.Close = region_sink_close;
}

void region_sink_init(RegionSink* self) { self->region = nullptr; }

}  // namespace

namespace sorvo {

GsfOutput* region_sink_new(SinkRegion* region) {
  auto* sink = static_cast<RegionSink*>(g_object_new(region_sink_get_type(), nullptr));
  // Instance init set `region` to null; the caller's region is attached here.
  if (sink != nullptr) sink->region = region;
  return reinterpret_cast<GsfOutput*>(sink);
}

}  // namespace sorvo
