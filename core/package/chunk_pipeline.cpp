#include "core/package/chunk_pipeline.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <system_error>

#include "core/package/crc32.h"
#include "core/package/spool_file.h"

namespace sorvo {

namespace {

constexpr unsigned kMaxThreads = 8;
// Large buffers kept for the next runs, so that their pages are not faulted
// in again.
constexpr size_t kSpares = 2;

}  // namespace

void EntryBody::add_pieces(std::vector<EntryPiece>& out) const {
  if (spool_ != nullptr) {
    out.emplace_back(spool_, spool_offset_, stored_size_);
    return;
  }
  for (const ByteBuffer& chunk : chunks_) out.emplace_back(chunk.view());
}

void EntryBody::release_chunk(size_t index) {
  if (index < chunks_.size()) chunks_[index] = ByteBuffer();
}

Status EntryBody::deliver(uint32_t crc, uint64_t size, ByteBuffer& stored) {
  const size_t stored_bytes = stored.size();
  if (spool_ != nullptr) {
    if (!delivered_) spool_offset_ = spool_->size();
    SORVO_TRY(spool_->append(stored.data(), stored_bytes));
  } else {
    // What may fail for want of memory comes before any change.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<size_t>(16, chunks_.capacity() * 2));
    if (stored.capacity() > stored_bytes + stored_bytes / 4) {
      // A compressed run fills a fraction of its buffer: keep a fitted copy.
      ByteBuffer fitted;
      fitted.append(stored.data(), stored_bytes);
      chunks_.push_back(std::move(fitted));
    } else {
      chunks_.push_back(std::move(stored));
    }
  }
  crc_ = delivered_ ? static_cast<uint32_t>(crc32_combine64(crc_, crc, static_cast<z_off64_t>(size))) : crc;
  delivered_ = true;
  size_ += size;
  stored_size_ += stored_bytes;
  return {};
}

unsigned ChunkPipeline::default_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return static_cast<unsigned>(std::clamp(count, 1, static_cast<int>(kMaxThreads)));
}

ChunkPipeline::ChunkPipeline(Compression compression, unsigned threads, const BlockingHooks& hooks)
    : compression_(compression),
      wanted_threads_(std::min(threads, kMaxThreads)),
      hooks_(hooks),
      max_in_flight_(std::max(threads, 1u) + 2) {
  spare_.reserve(kSpares);
}

ChunkPipeline::~ChunkPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ChunkPipeline::start_workers() {
  started_ = true;
  workers_.reserve(wanted_threads_);
  for (unsigned i = 0; i < wanted_threads_; ++i) {
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      break;  // fewer threads (possibly none: then the caller does the work)
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

ByteBuffer ChunkPipeline::take_buffer(size_t capacity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = spare_.size(); i-- > 0;) {
      if (spare_[i].capacity() >= capacity) {
        ByteBuffer buffer = std::move(spare_[i]);
        spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
        buffer.clear();
        return buffer;
      }
    }
  }
  ByteBuffer buffer;
  buffer.reserve(capacity);
  return buffer;
}

void ChunkPipeline::recycle(ByteBuffer buffer) {
  // Called with the lock held; never allocates (spare_ has its room).
  if (buffer.capacity() < (size_t{1} << 20) || spare_.size() >= kSpares) return;
  spare_.push_back(std::move(buffer));
}

void ChunkPipeline::run(Job& job, ChunkDeflater* deflater) {
  const std::string_view input = job.owns ? job.owned.view() : job.input;
  job.size = input.size();
  job.crc = crc32(input.data(), input.size());
  if (compression_ == Compression::None) {
    if (job.owns) {
      job.output = std::move(job.owned);
    } else {
      job.output.append(input.data(), input.size());
    }
    return;
  }
  if (deflater == nullptr) {
    job.status = out_of_memory();
    return;
  }
  // Room for the whole run compressed, so the buffer never grows on the way.
  job.output = take_buffer(input.size() + input.size() / 8 + 4096);
  job.status = deflater->deflate_all(input, job.last, job.output);
}

Status ChunkPipeline::submit(EntryBody& entry, std::string_view input, bool last) {
  auto job = std::make_unique<Job>();
  job->entry = &entry;
  job->input = input;
  job->last = last;
  return submit_job(job);
}

Status ChunkPipeline::submit(EntryBody& entry, ByteBuffer&& owned, bool last) {
  auto job = std::make_unique<Job>();
  job->entry = &entry;
  job->owned = std::move(owned);
  job->owns = true;
  job->last = last;
  try {
    return submit_job(job);
  } catch (const std::bad_alloc&) {
    if (job) owned = std::move(job->owned);  // the caller keeps its bytes
    throw;
  }
}

Status ChunkPipeline::submit_job(std::unique_ptr<Job>& job) {
  if (!started_) start_workers();
  if (workers_.empty()) {
    // No worker threads: the work is done here and now. Memory running out
    // part-way fails the pipeline, as a worker's would.
    if (failure_.failed()) return failure_;
    std::unique_ptr<Job> taken = std::move(job);
    Status status;
    try {
      if (!caller_deflater_ && compression_ != Compression::None) {
        caller_deflater_ = std::make_unique<ChunkDeflater>(compression_);
      }
      run(*taken, caller_deflater_.get());
      status = taken->status;
      if (!status.failed()) status = taken->entry->deliver(taken->crc, taken->size, taken->output);
    } catch (const std::bad_alloc&) {
      status = out_of_memory();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (status.failed()) failure_ = status;
    recycle(std::move(taken->output));
    return status;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_.size() >= max_in_flight_ && !failure_.failed()) {
    lock.unlock();
    BlockingScope unlocked(hooks_);
    lock.lock();
    progress_.wait(lock, [&] { return pending_.size() < max_in_flight_ || failure_.failed(); });
  }
  if (failure_.failed()) return failure_;
  Job* queued = job.get();
  // A deque that cannot grow changes nothing and leaves the job with the
  // caller; once in pending_, it is taken back if queue_ cannot grow.
  pending_.push_back(std::move(job));
  try {
    queue_.push_back(queued);
  } catch (const std::bad_alloc&) {
    job = std::move(pending_.back());
    pending_.pop_back();
    throw;
  }
  queued->sequence = next_sequence_++;
  lock.unlock();
  work_ready_.notify_one();
  return {};
}

Status ChunkPipeline::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!pending_.empty() && !failure_.failed()) {
    lock.unlock();
    BlockingScope unlocked(hooks_);
    lock.lock();
    progress_.wait(lock, [&] { return pending_.empty() || failure_.failed(); });
  }
  return failure_;
}

void ChunkPipeline::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_.empty()) return;
  lock.unlock();
  BlockingScope unlocked(hooks_);
  lock.lock();
  progress_.wait(lock, [&] { return pending_.empty(); });
}

void ChunkPipeline::worker() {
  std::unique_ptr<ChunkDeflater> deflater;
  try {
    if (compression_ != Compression::None) deflater = std::make_unique<ChunkDeflater>(compression_);
  } catch (const std::bad_alloc&) {
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    // After a failure the rest is not worth doing.
    const bool skip = failure_.failed();
    lock.unlock();
    try {
      if (!skip) run(*job, deflater.get());
    } catch (const std::bad_alloc&) {
      job->status = out_of_memory();
    }
    lock.lock();
    job->done = true;
    deliver_ready(lock);
  }
}

void ChunkPipeline::deliver_ready(std::unique_lock<std::mutex>& lock) {
  if (delivering_) return;  // the thread that holds the turn delivers this one too
  delivering_ = true;
  while (!pending_.empty() && pending_.front()->done && !stopping_) {
    // The job stays pending until it is delivered, so that drain() does not
    // return while its bytes are still on their way.
    Job& job = *pending_.front();
    const bool skip = failure_.failed();
    lock.unlock();
    Status status = job.status;
    if (!skip && !status.failed()) {
      try {
        status = job.entry->deliver(job.crc, job.size, job.output);
      } catch (const std::bad_alloc&) {
        status = out_of_memory();
      }
    }
    lock.lock();
    // Moved, not copied: a worker must not allocate outside its guard.
    if (status.failed() && !failure_.failed()) failure_ = std::move(status);
    recycle(std::move(job.owned));
    recycle(std::move(job.output));
    pending_.pop_front();
    progress_.notify_all();
  }
  delivering_ = false;
}

}  // namespace sorvo
