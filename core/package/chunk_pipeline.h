// Compression of archive entries on worker threads.
//
// The caller submits runs of an entry's bytes in order; workers compress
// them (or, without compression, only checksum them) in any order, and the
// results are delivered to their entries strictly in submission order, so
// the bytes never depend on thread timing. At most a few runs are in flight:
// a caller that submits faster than the workers compress waits, which bounds
// the memory of a streamed export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/byte_buffer.h"
#include "core/base/errors.h"
#include "core/package/deflate.h"
#include "core/package/output_sink.h"
#include "core/package/wait_condition.h"
#include "core/package/zip_writer.h"

namespace sorvo {

class SpoolFile;

// Rows are rendered into blocks of kRowBlockSize bytes (four chunks: the row
// that crosses the end is split), each handed to the pipeline once full; a
// block's memory is kRowBlockCapacity, which leaves room for that row.
inline constexpr size_t kRowBlockSize = 4 * kDeflateChunk;
inline constexpr size_t kRowBlockCapacity = size_t{4} << 20;

// The stored bytes of one entry's body as the pipeline delivers them: kept
// in memory, or appended to a spool file; with the CRC-32 and the sizes.
class EntryBody {
 public:
  explicit EntryBody(SpoolFile* spool = nullptr) : spool_(spool) {}

  uint64_t size() const { return size_; }  // uncompressed
  uint64_t stored_size() const { return stored_size_; }
  uint32_t crc() const { return crc_; }

  // The stored bytes as entry pieces (memory chunks, or one spool range).
  void add_pieces(std::vector<EntryPiece>& out) const;
  // Releases memory chunk `index` once it has been written.
  void release_chunk(size_t index);

  // Takes the next run: its CRC, uncompressed size and stored bytes. Keeps
  // `stored` (it is left empty) or appends it to the spool (it is left
  // as it was, for reuse). Called in order, by one thread at a time. When
  // memory runs out it throws std::bad_alloc having changed nothing.
  Status deliver(uint32_t crc, uint64_t size, ByteBuffer& stored);

 private:
  SpoolFile* spool_;
  uint64_t spool_offset_ = 0;
  std::vector<ByteBuffer> chunks_;
  uint64_t size_ = 0;
  uint64_t stored_size_ = 0;
  uint32_t crc_ = 0;
  bool delivered_ = false;
};

class ChunkPipeline {
 public:
  // Up to `threads` workers, started on the first submission (none: all work
  // runs on the caller's thread inside submit()). `hooks` are run around
  // every wait of the caller.
  ChunkPipeline(Compression compression, unsigned threads, const BlockingHooks& hooks);
  // Stops the workers; queued runs are dropped.
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  // Queues `input` for `entry`; it must stay unchanged until delivered.
  // `last`: the entry's last bytes. Waits while too much is in flight. Fails
  // with the first error any run met (and keeps failing from then on).
  Status submit(EntryBody& entry, std::string_view input, bool last);
  // The same for bytes the pipeline takes over. When memory runs out it
  // throws std::bad_alloc and `owned` keeps its bytes.
  Status submit(EntryBody& entry, ByteBuffer&& owned, bool last);

  // Waits until everything submitted is delivered.
  Status drain();

  // Waits until no submitted run is left, delivered or dropped after a
  // failure: from then on the pipeline touches no input and no entry.
  void settle();

  // Replaces the hooks run around the caller's waits (none: wait holding
  // whatever the caller holds, as while it still reads host objects).
  void set_blocking(const BlockingHooks& hooks) { hooks_ = hooks; }

  // An empty buffer of at least `capacity` bytes, reused from delivered runs
  // where possible.
  ByteBuffer take_buffer(size_t capacity);

  // The number of workers to ask for: the processors this process may use.
  static unsigned default_threads();

 private:
  struct Job {
    uint64_t sequence = 0;
    EntryBody* entry = nullptr;
    std::string_view input;
    ByteBuffer owned;
    bool owns = false;  // the input is `owned`
    bool last = false;
    ByteBuffer output;
    uint64_t size = 0;  // of the input
    uint32_t crc = 0;
    Status status;
    bool done = false;
  };

  // Takes `job` over, except when it throws std::bad_alloc.
  Status submit_job(std::unique_ptr<Job>& job);
  void run(Job& job, ChunkDeflater* deflater);
  void worker();
  // Delivers finished jobs in order while this thread holds the turn.
  void deliver_ready(std::unique_lock<std::mutex>& lock);
  void start_workers();
  void recycle(ByteBuffer buffer);

  Compression compression_;
  unsigned wanted_threads_;
  BlockingHooks hooks_;
  size_t max_in_flight_;
  std::unique_ptr<ChunkDeflater> caller_deflater_;  // for work on the caller's thread

  std::mutex mutex_;
  WaitCondition work_ready_;
  WaitCondition progress_;
  std::deque<Job*> queue_;                    // submitted, not yet taken by a worker
  std::deque<std::unique_ptr<Job>> pending_;  // submitted, not yet delivered, in order
  std::vector<ByteBuffer> spare_;             // reserved up front: recycling never allocates
  uint64_t next_sequence_ = 0;
  bool delivering_ = false;
  bool stopping_ = false;
  Status failure_;
  std::vector<std::thread> workers_;
  bool started_ = false;
};

}  // namespace sorvo
