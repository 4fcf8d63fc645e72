// Letting other Python threads run while the engine works on data that no
// Python code can reach or change.
#pragma once

#include <chrono>
#include <utility>

#include "python/py_ref.h"

namespace sorvo::py {

// Releases the interpreter lock on `release()` and takes it back on
// `reacquire()` or when it goes. Used on one thread, by one call.
class Unlocked {
 public:
  Unlocked() = default;
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  ~Unlocked() { reacquire(); }

  void release() {
    if (saved_ == nullptr) saved_ = PyEval_SaveThread();
  }
  void reacquire() {
    if (saved_ != nullptr) PyEval_RestoreThread(std::exchange(saved_, nullptr));
  }

  // Runs `f` with the lock held, and lets it go again afterwards if it was
  // released before.
  template <class F>
  decltype(auto) locked(F&& f) {
    if (saved_ == nullptr) return f();
    PyEval_RestoreThread(saved_);
    struct Again {
      PyThreadState*& saved;
      ~Again() { saved = PyEval_SaveThread(); }
    } again{saved_};
    return f();
  }

 private:
  PyThreadState* saved_ = nullptr;
};

// Paces long work done with the lock held, so that other threads get it
// about as often as the interpreter hands it over between threads running
// Python code (its switch interval is 5 ms by default).
class LockSlice {
 public:
  LockSlice() : start_(std::chrono::steady_clock::now()) {}
  // Whether the lock has been held for a whole slice since the last time.
  bool over() {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kSlice) return false;
    start_ = now;
    return true;
  }
  // Lets a thread waiting for the lock have it, then takes it back.
  static void share() { PyEval_RestoreThread(PyEval_SaveThread()); }

 private:
  static constexpr std::chrono::milliseconds kSlice{5};
  std::chrono::steady_clock::time_point start_;
};

// True (KeyboardInterrupt or the handler's exception set) when a signal
// arrived while the lock was released: the call then raises it and drops
// its result. An exception already pending goes first. Call with the lock held.
inline bool interrupted() { return PyErr_Occurred() == nullptr && PyErr_CheckSignals() < 0; }

}  // namespace sorvo::py
