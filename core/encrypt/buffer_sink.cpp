/*
 * Defines a GObject subclass of the libgsf output class whose write callback copies each block
 * into a caller's ByteBuffer at the output's current offset. The base class keeps that offset, so
 * seek and close only report success.
 */
#include "core/encrypt/buffer_sink.h"

#include <cstring>

namespace {

// The GsfOutput must stay the first member so that a GsfOutput pointer can be cast to this struct.
struct BufferSink {
  GsfOutput output;
  sorvo::ByteBuffer* target;
};

struct BufferSinkClass {
  GsfOutputClass output_class;
};

G_DEFINE_TYPE(BufferSink, buffer_sink, GSF_OUTPUT_TYPE)

gboolean buffer_sink_write(GsfOutput* output, size_t size, const guint8* data) {
  sorvo::ByteBuffer& buffer = *reinterpret_cast<BufferSink*>(output)->target;
  if (output->cur_offset < 0) return FALSE;
  const auto offset = static_cast<size_t>(output->cur_offset);
  // A seek past the end leaves a hole, which is zero-filled so that the copy below lands just
  // after it.
  if (offset > buffer.size()) {
    const size_t gap = offset - buffer.size();
    buffer.ensure(gap);
    std::memset(buffer.tail(), 0, gap);
    buffer.advance(gap);
  }
  // Refuses a block whose end would wrap size_t.
  if (size > SIZE_MAX - offset) return FALSE;
  if (offset + size > buffer.size()) {
    const size_t grow = offset + size - buffer.size();
    buffer.ensure(grow);
    buffer.advance(grow);
  }
  std::memcpy(buffer.data() + offset, data, size);
  return TRUE;
}

// The base class keeps the offset; writes land wherever it points.
gboolean buffer_sink_seek(GsfOutput*, gsf_off_t, GSeekType) { return TRUE; }

gboolean buffer_sink_close(GsfOutput*) { return TRUE; }

void buffer_sink_class_init(BufferSinkClass* klass) {
  klass->output_class.Write = buffer_sink_write;
  klass->output_class.Seek = buffer_sink_seek;
  klass->output_class.Close = buffer_sink_close;
}

void buffer_sink_init(BufferSink* self) { self->target = nullptr; }

}  // namespace

namespace sorvo {

GsfOutput* buffer_sink_new(ByteBuffer* target) {
  auto* sink = static_cast<BufferSink*>(g_object_new(buffer_sink_get_type(), nullptr));
  if (sink != nullptr) sink->target = target;
  return reinterpret_cast<GsfOutput*>(sink);
}

}  // namespace sorvo
