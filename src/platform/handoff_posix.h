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
  try {
    thread = std::thread(function);
  } catch (const std::system_error&) {
    // No thread: the caller does the work itself.
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return thread;
}

}  // namespace insertquote::platform
