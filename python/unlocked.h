// Letting other Python threads run while the engine works on data that no
// Python code can reach or change.
#pragma once

#include <chrono>
#include <utility>

#include "python/py_ref.h"

namespace sorvo::py {

// The thread state of this thread while an Unlocked (or a blocking hook of
// the engine) has let the lock go; null while the thread holds it. Kept per
// thread so that nested code knows whether it holds the lock: a hook asked
// to release a lock already released does nothing, and code that must call
// Python takes the lock back with with_lock().
inline thread_local PyThreadState* t_released = nullptr;

// Lets the lock go unless this thread has let it go already; true when this
// call did.
inline bool release_lock() {
  if (t_released != nullptr) return false;
  t_released = PyEval_SaveThread();
  return true;
}

// Takes back the lock that release_lock() let go.
inline void reacquire_lock() {
  if (t_released != nullptr) PyEval_RestoreThread(std::exchange(t_released, nullptr));
}

// Runs `f` with the lock held, and lets it go again afterwards if it was
// released before.
template <class F>
decltype(auto) with_lock(F&& f) {
  if (t_released == nullptr) return f();
  PyEval_RestoreThread(std::exchange(t_released, nullptr));
  struct Again {
    ~Again() { t_released = PyEval_SaveThread(); }
  } again;
  return f();
}

// Releases the interpreter lock on `release()` and takes it back on
// `reacquire()` or when it goes, if this object released it. Used on one
// thread, by one call.
class Unlocked {
 public:
  Unlocked() = default;
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  ~Unlocked() { reacquire(); }

  void release() {
    if (!released_) released_ = release_lock();
  }
  void reacquire() {
    if (released_) reacquire_lock();
    released_ = false;
  }

  // Runs `f` with the lock held (see with_lock).
  template <class F>
  decltype(auto) locked(F&& f) {
    return with_lock(std::forward<F>(f));
  }

 private:
  bool released_ = false;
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
