/*
 * Takes ownership of what an Arrow producer handed over, either a stream or one schema with its
 * array, and presents both as a sequence of batches. read_schema asks a stream for its schema
 * once, next moves each batch into the caller's OwnedArray, and close, also run by the destructor,
 * releases what remains. The producer's structs are marked released on takeover, so each is
 * released only once, by this source. Failures of the producer's callbacks become SchemaViolation
 * errors that carry the stream's own message.
 */
#include "core/arrow/arrow_source.h"

namespace sorvo::arrow {

// Copies the stream struct and nulls the producer's `release`, as the protocol expects of a
// consumer that moves it.
ArrowSource::ArrowSource(ArrowArrayStream& stream) : stream_(stream) { stream.release = nullptr; }

ArrowSource::ArrowSource(ArrowSchema& schema, ArrowArray& array)
    : schema_(schema), single_(array), from_array_(true) {}

// Nulling the other source's `release` keeps its destructor from releasing the stream a second
// time.
ArrowSource::ArrowSource(ArrowSource&& o) noexcept
    : stream_(o.stream_), schema_(std::move(o.schema_)), single_(std::move(o.single_)), from_array_(o.from_array_) {
  o.stream_.release = nullptr;
}

ArrowSource::~ArrowSource() { close(); }

// Zeroing the stream afterwards makes a second close, or the destructor after close, do nothing.
void ArrowSource::close() {
  single_.reset();
  if (stream_.release != nullptr) stream_.release(&stream_);
  stream_ = ArrowArrayStream{};
}

// Builds a message such as "the Arrow stream failed to give its schema: <detail> (error N)",
// leaving out the detail when the stream has no message or only an empty one.
Status ArrowSource::stream_fault(int code, const char* doing) {
  std::string message = std::string("the Arrow stream failed ") + doing;
  const char* detail = stream_.get_last_error != nullptr ? stream_.get_last_error(&stream_) : nullptr;
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += detail;
  }
  message += " (error " + std::to_string(code) + ")";
  return make_error(ErrorCode::SchemaViolation, std::move(message));
}

Status ArrowSource::read_schema() {
  // Once a schema is held, later calls succeed without asking the stream again.
  if (!schema_.released()) return {};
  if (from_array_) return make_error(ErrorCode::SchemaViolation, "the Arrow array came without a schema");
  if (stream_.release == nullptr || stream_.get_schema == nullptr) {
    return make_error(ErrorCode::SchemaViolation, "the Arrow stream was already released");
  }
  const int code = stream_.get_schema(&stream_, schema_.fill());
  if (code != 0) {
    // After a failing call the protocol does not let the consumer release what the producer left,
    // so it is dropped rather than released.
    schema_.forget();
    return stream_fault(code, "to give its schema");
  }
  // A producer that returns 0 but leaves the schema released or without a format still counts as
  // giving none.
  if (schema_.released() || schema_.get().format == nullptr) {
    return make_error(ErrorCode::SchemaViolation, "the Arrow stream gave no schema");
  }
  return {};
}

Result<bool> ArrowSource::next(OwnedArray& out) {
  out.reset();
  if (from_array_) {
    // The single array is handed out once; moving it leaves `single_` released, so the next call
    // reports the end.
    if (single_.released()) return false;
    out = std::move(single_);
    return true;
  }
  if (stream_.release == nullptr) return false;
  const int code = stream_.get_next(&stream_, out.fill());
  if (code != 0) {
    out.forget();
    return stream_fault(code, "to give its next batch");
  }
  // A released array after a successful call is the stream's marker for the end of the data.
  return !out.released();
}

}  // namespace sorvo::arrow
