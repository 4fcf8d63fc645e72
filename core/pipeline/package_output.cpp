/*
 * Builds the zip archive of a package and writes it out. emit_package turns each fixed part and
 * each worksheet into a ZipEntry whose pieces point into buffers held here or in the sheets. A
 * ZipWriter then writes those entries into memory or to a streaming sink, with encryption when the
 * password is non-empty. release_piece is called back as pieces are stored, freeing sheet text
 * early. submit_body feeds a sheet body to the chunk pipeline in fixed-size runs.
 */
#include "core/pipeline/package_output.h"

#include <zlib.h>

#include "core/encrypt/encrypt.h"
#include "core/package/crc32.h"
#include "core/package/deflate.h"
#include "core/package/zip_writer.h"

namespace sorvo {

namespace {

SorvoXlsxError allocation_failed() {
  return make_error(ErrorCode::SchemaViolation, "could not allocate the output");
}

struct Release {
  std::vector<SheetPart>* sheets;
  size_t first_sheet;
};

// Drops each piece of worksheet text once the archive holds it.
void release_piece(void* context, size_t entry, size_t piece) {
  const auto& release = *static_cast<Release*>(context);
  // Entries come fixed parts first, so lower numbers are fixed parts, which are never released.
  if (entry < release.first_sheet) return;
  SheetPart& sheet = (*release.sheets)[entry - release.first_sheet];
  if (sheet.body == nullptr) {
    // A stored sheet's pieces match its text buffers one for one; a piece number past them is
    // ignored.
    if (piece < sheet.text.size()) sheet.text[piece] = ByteBuffer();
  } else if (piece != 0) {
    sheet.body->release_chunk(piece - 1);  // piece 0 is the head
  }
}

// The archive into a sink that takes memory.
Status write_into_memory(const ZipWriter& zip, const WriteOptions& options, OutputSink& sink, Release& release) {
  // Encryption runs only for a non-empty password; encrypt_package gets the archive size and a
  // callback that writes the archive into the buffer it hands over.
  if (options.password && !options.password->empty()) {
    return encrypt_package(
        static_cast<size_t>(zip.size()), [&](char* out) { return zip.write(out, release_piece, &release); },
        *options.password, sink);
  }
  char* out = sink.allocate(static_cast<size_t>(zip.size()));
  if (out == nullptr) return allocation_failed();
  return zip.write(out, release_piece, &release);
}

}  // namespace

Status submit_body(ChunkPipeline& pipeline, EntryBody& body, const std::vector<std::string_view>& segments) {
  uint64_t total = 0;
  for (std::string_view segment : segments) total += segment.size();
  uint64_t submitted = 0;
  // Whichever submission brings submitted up to total carries the final flag. With chunk size C
  // and two segments of 1.5C: one C run, 0.5C gathered; the second tops that up to C and submits
  // it, then its last C goes as one run, flagged final.
  ByteBuffer gathered;  // a chunk that spans segments
  for (std::string_view segment : segments) {
    size_t at = 0;
    if (!gathered.empty()) {
      const size_t n = std::min(kDeflateChunk - gathered.size(), segment.size());
      gathered.append(segment.data(), n);
      at = n;
      if (gathered.size() == kDeflateChunk) {
        submitted += gathered.size();
        SORVO_TRY(pipeline.submit(body, std::move(gathered), submitted == total));
        gathered = ByteBuffer();
      }
    }
    while (segment.size() - at >= kDeflateChunk) {
      submitted += kDeflateChunk;
      SORVO_TRY(pipeline.submit(body, segment.substr(at, kDeflateChunk), submitted == total));
      at += kDeflateChunk;
    }
    if (at == segment.size()) continue;
    if (submitted + (segment.size() - at) == total) {
      submitted = total;
      SORVO_TRY(pipeline.submit(body, segment.substr(at), true));
    } else {
      gathered.append(segment.data() + at, segment.size() - at);
    }
  }
  // A leftover gathered run is the final data; an empty body still gets one empty final
  // submission, so the pipeline sees its end.
  if (!gathered.empty() || total == 0) {
    SORVO_TRY(pipeline.submit(body, std::move(gathered), true));
  }
  return {};
}

Status emit_package(const Package& package, std::vector<SheetPart>& sheets, const WriteOptions& options,
                    OutputSink& sink) {
  const bool compress = options.compression != Compression::None;
  std::vector<ZipEntry> entries;
  entries.reserve(package.fixed_parts().size() + sheets.size());
  // Compressed fixed parts and worksheet heads, owned here until written.
  std::vector<ByteBuffer> compressed;
  // Both vectors are reserved for every fixed part and sheet, so they do not reallocate while
  // entries and buffers are added.
  compressed.reserve(package.fixed_parts().size() + sheets.size());
  std::unique_ptr<ChunkDeflater> deflater;
  if (compress) deflater = std::make_unique<ChunkDeflater>(options.compression);

  for (const PartText& part : package.fixed_parts()) {
    ZipEntry& entry = entries.emplace_back();
    entry.name = part.name;
    entry.size = part.text.size();
    if (!compress) {
      entry.pieces.emplace_back(part.text);
      continue;
    }
    ByteBuffer& out = compressed.emplace_back();
    SORVO_TRY(deflater->deflate_all(part.text, true, out));
    entry.deflated = true;
    entry.crc_known = true;
    // The CRC is taken over the uncompressed text.
    entry.crc = crc32(part.text.data(), part.text.size());
    entry.pieces.emplace_back(out.view());
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    SheetPart& sheet = sheets[i];
    ZipEntry& entry = entries.emplace_back();
    entry.name = package.sheet_part_names()[i];
    // A sheet without a body is stored as written: its buffers become the pieces and its size is
    // their sum, with no CRC set here.
    if (sheet.body == nullptr) {
      for (const ByteBuffer& piece : sheet.text) {
        entry.pieces.emplace_back(piece.view());
        entry.size += piece.size();
      }
      continue;
    }
    const EntryBody& body = *sheet.body;
    entry.size = sheet.head.size() + body.size();
    entry.crc_known = true;
    // The entry CRC joins the head's CRC with the body's; crc32_combine64 needs only the body's
    // length, so the body is not scanned again.
    entry.crc = static_cast<uint32_t>(crc32_combine64(crc32(sheet.head.data(), sheet.head.size()), body.crc(),
                                                      static_cast<z_off64_t>(body.size())));
    if (compress) {
      ByteBuffer& head = compressed.emplace_back();
      // The head is deflated with the flag false, while fixed parts pass true; the body's
      // compressed pieces follow it within the same entry.
      SORVO_TRY(deflater->deflate_all(sheet.head.view(), false, head));
      entry.deflated = true;
      entry.pieces.emplace_back(head.view());
    } else {
      entry.pieces.emplace_back(sheet.head.view());
    }
    body.add_pieces(entry.pieces);
  }

  const ZipWriter zip(entries);
  Release release{&sheets, package.fixed_parts().size()};
  // A sink that does not stream takes the whole archive in memory and is not closed here.
  if (!sink.streams()) return write_into_memory(zip, options, sink, release);
  if (options.password && !options.password->empty()) {
    // The compound file is built in memory, then written out.
    BufferSink memory;
    SORVO_TRY(write_into_memory(zip, options, memory, release));
    SORVO_TRY(sink.write(memory.bytes.data(), memory.bytes.size()));
  } else {
    // Without a password the writer sends the pieces straight to the sink and releases sheet text
    // as it goes.
    SORVO_TRY(zip.write(sink, release_piece, &release));
  }
  return sink.close();
}

}  // namespace sorvo
