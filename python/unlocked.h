// Letting other Python threads run while the engine works on data that no
// Python code can reach or change.
#pragma once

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

// True (KeyboardInterrupt or the handler's exception set) when a signal
// arrived while the lock was released: the call then raises it and drops
// its result. An exception already pending goes first. Call with the lock held.
inline bool interrupted() { return PyErr_Occurred() == nullptr && PyErr_CheckSignals() < 0; }

}  // namespace sorvo::py
