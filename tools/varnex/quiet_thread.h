// Threads of the tool that take neither SIGINT nor SIGTERM: a stop signal goes to the main
// thread, which looks for it between frames, and never cuts short a read or a sync elsewhere.
#pragma once

#include <pthread.h>

#include <csignal>
#include <thread>
#include <utility>

namespace vnx::tool {

template <class F>
std::thread quiet_thread(F&& body) {
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);  // the new thread inherits the mask
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::forward<F>(body));
}

}  // namespace vnx::tool
