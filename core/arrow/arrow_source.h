// Where Arrow data comes from: a stream of record batches, or one array with
// its schema. Everything the producer handed over is released on every path,
// at the latest when the source goes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/arrow/c_data_interface.h"
#include "core/base/errors.h"

namespace sorvo::arrow {

// Owns one ArrowSchema or ArrowArray: releases it once, when replaced or gone.
template <class T>
class Owned {
 public:
  Owned() : value_{} {}
  // Takes the struct over: `from` is left released (its release callback
  // null), as the protocol expects of a consumer that moves it.
  explicit Owned(T& from) : value_(from) { from.release = nullptr; }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : value_(o.value_) { o.value_.release = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      value_ = o.value_;
      o.value_.release = nullptr;
    }
    return *this;
  }
  ~Owned() { reset(); }

  void reset() {
    if (value_.release != nullptr) value_.release(&value_);
    value_ = T{};
  }
  // Drops what a producer left after a failing call, which the protocol
  // does not let a consumer release.
  void forget() { value_ = T{}; }
  bool released() const { return value_.release == nullptr; }
  const T& get() const { return value_; }
  // An empty struct for a producer to fill (what it held is released first).
  T* fill() {
    reset();
    return &value_;
  }

 private:
  T value_;
};

using OwnedSchema = Owned<ArrowSchema>;
using OwnedArray = Owned<ArrowArray>;

class ArrowSource {
 public:
  // Takes over a stream (moved out of the producer's struct).
  explicit ArrowSource(ArrowArrayStream& stream);
  // Takes over one array and its schema, read as a stream of one batch.
  ArrowSource(ArrowSchema& schema, ArrowArray& array);
  ArrowSource(ArrowSource&& o) noexcept;
  ArrowSource(const ArrowSource&) = delete;
  ArrowSource& operator=(const ArrowSource&) = delete;
  ArrowSource& operator=(ArrowSource&&) = delete;
  ~ArrowSource();

  // Asks the stream for its schema (once); fails with the stream's message.
  Status read_schema();
  const ArrowSchema& schema() const { return schema_.get(); }

  // The next batch in `out`; false at the end of the data.
  Result<bool> next(OwnedArray& out);

  // Releases the stream and anything not yet read.
  void close();

 private:
  Status stream_fault(int code, const char* doing);

  ArrowArrayStream stream_{};
  OwnedSchema schema_;
  OwnedArray single_;  // the one array of a source built from an array
  bool from_array_ = false;
};

}  // namespace sorvo::arrow
