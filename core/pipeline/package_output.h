// The last step of every write: the archive assembled from the package's
// fixed parts and the worksheets, compressed as asked, encrypted when a
// password is set, and handed to the output.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/package/chunk_pipeline.h"
#include "core/package/output_sink.h"
#include "core/package/package_writer.h"
#include "core/pipeline/write_pipeline.h"

namespace sorvo {

// A worksheet on its way into the archive: either its text, in pieces
// (a stored package kept in memory), or its head as text and a body of rows
// and tail that the chunk pipeline has compressed or spooled.
struct SheetPart {
  std::vector<ByteBuffer> text;
  ByteBuffer head;
  EntryBody* body = nullptr;
};

// Queues a worksheet body given as the concatenation of `segments` (which
// must stay alive until the pipeline is drained), in runs cut at the same
// chunk boundaries as a streamed sheet's.
Status submit_body(ChunkPipeline& pipeline, EntryBody& body, const std::vector<std::string_view>& segments);

// Writes the package to `sink`: the fixed parts of `package`, then `sheets`
// in order. Text is released as soon as it is stored. With a password the
// package is built in memory, encrypted there, then handed over; a sink that
// streams is closed once everything is written.
Status emit_package(const Package& package, std::vector<SheetPart>& sheets, const WriteOptions& options,
                    OutputSink& sink);

}  // namespace sorvo
