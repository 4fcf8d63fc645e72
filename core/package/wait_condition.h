// A condition variable for waits under a std::mutex, on the POSIX one.
//
// std::condition_variable::wait binds, with GCC 12's headers, to a symbol
// of libstdc++ 3.4.30, which the C++ runtimes of glibc 2.34 systems (RHEL 9
// and its kin) lack; waiting on pthread_cond_t directly keeps the module
// loadable there.
#pragma once

#include <pthread.h>

#include <mutex>

namespace sorvo {

class WaitCondition {
 public:
  WaitCondition() = default;
  ~WaitCondition() { pthread_cond_destroy(&cond_); }
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // Waits until `ready()` holds; `lock` holds its mutex before and after.
  // (pthread_cond_wait fails only on misuse: a mutex that is not held.)
  template <class Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) pthread_cond_wait(&cond_, lock.mutex()->native_handle());
  }
  void notify_one() { pthread_cond_signal(&cond_); }
  void notify_all() { pthread_cond_broadcast(&cond_); }

 private:
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace sorvo
