#pragma once

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

namespace insertquote::platform {

// Waits until `value` differs from `seen`. Spins first: the other thread
// of a hand-over usually moves on sooner than a sleep and a wake-up take.
inline void AwaitChange(const std::atomic<std::uint32_t>& value, std::uint32_t seen) {
  for (int i = 0; i < 4096; ++i) {
    if (value.load(std::memory_order_acquire) != seen) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (value.load(std::memory_order_acquire) == seen) value.wait(seen, std::memory_order_acquire);
}

// Whether this process may run on more than one processor. On one, a
// helper thread only takes turns with the main thread, and the waits of
// a hand-over spin while the other side cannot run.
inline bool SecondProcessorAvailable() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) > 1;
}

// The helper threads of this process whose work has not yet returned.
// A thread counts from the moment it is started until its function
// returns, so after join() it no longer counts. Tests read it to
// see that a thread started and that it ended, without the race of
// counting the system's list of threads, which may still show a thread
// that has just been joined.
inline std::atomic<int> helper_threads_running{0};

inline int HelperThreadsRunning() { return helper_threads_running.load(); }

// Starts a helper thread that takes no signals: interrupts are left to the
// main thread, which removes the temporary file before the process ends.
// Returns a thread that is not joinable when none can be started, or when
// it would have no processor of its own.
template <typename Function>
std::thread StartHelperThread(Function function) {
  if (!SecondProcessorAvailable()) return {};
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  std::thread thread;
  helper_threads_running.fetch_add(1);
  try {
    thread = std::thread([function] {
      function();
      helper_threads_running.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    // No thread: the caller does the work itself.
    helper_threads_running.fetch_sub(1);
  } catch (...) {
    helper_threads_running.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return thread;
}

}  // namespace insertquote::platform
