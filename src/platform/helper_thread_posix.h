#pragma once

// The helper threads of the POSIX layer: whether one pays, how one is
// started, and the ring through which it and the main thread hand each
// other slots of bytes (HandOff). Both helpers use them: the background
// writer, which empties slots the main thread fills, and the read-ahead,
// which fills slots the main thread empties.

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

namespace insertquote::platform {

// Whether this process may run on more than one processor. On one, a
// helper thread only takes turns with the main thread.
inline bool SecondProcessorAvailable() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) > 1;
}

// Whether a helper thread pays for a stream of `bytes` (known, or reached
// so far) when the thread's threshold is `from`: below it, starting the
// thread and touching its ring cost more than the overlap saves, and with
// one processor there is no overlap at all.
inline bool HelperThreadPays(std::uint64_t bytes, std::size_t from) {
  return bytes >= from && SecondProcessorAvailable();
}

// How many bytes the main thread does the helper's part alone, holding
// the turn, once it has found the helper behind: `first` the first time
// (`last` is 0) and whenever the helper has done its part on a slot since
// the last time (`helper_worked`); twice the `last` span when it has not,
// at most the largest size. A helper that stays without a processor is
// so tried again only a few times (their count grows with the logarithm
// of the stream's size), each a chance to find it paused in the middle of
// a call; one that works again is soon used.
inline std::size_t NextAloneSpan(std::size_t last, std::size_t first, bool helper_worked) {
  if (last == 0 || helper_worked) return first;
  return last > std::numeric_limits<std::size_t>::max() / 2
             ? std::numeric_limits<std::size_t>::max()
             : 2 * last;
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
// Returns a thread that is not joinable when the system refuses one; the
// caller then does the work itself. Whether a thread pays is the caller's
// question (HelperThreadPays).
template <typename Function>
std::thread StartHelperThread(Function function) {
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
    helper_threads_running.fetch_sub(1);
  } catch (...) {
    helper_threads_running.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return thread;
}

// A ring of `slot_count` slots of `slot_size` bytes, handed in order from
// the side that fills them (the producer) to the side that empties them
// (the consumer) and back. One side is the main thread, the other a
// helper thread whose part is a system call on each slot (a write, a
// read).
//
// The helper's part is done by whoever holds the turn: the helper thread
// when it has a processor, and the main thread when it would otherwise
// wait for a helper that has not got to work (another program has its
// processor). So a helper without a processor costs the main thread no
// more than doing the call itself; it waits only while the helper is in
// the middle of a call.
//
// Counts run from the start and wrap; the slots between the consumer's
// count and the producer's belong to the consumer, the rest to the
// producer.
class HandOff {
 public:
  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    bool failed = false;  // the producer's call on it failed
  };

  HandOff(std::size_t slot_size, std::uint32_t slot_count)
      : slot_size_(slot_size > 0 ? slot_size : 1),
        slot_count_(slot_count > 0 ? slot_count : 1),
        slots_(new Slot[slot_count_]) {
    for (std::uint32_t i = 0; i < slot_count_; ++i) slots_[i].bytes.reset(new char[slot_size_]);
  }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  std::size_t slot_size() const { return slot_size_; }
  std::uint32_t slot_count() const { return slot_count_; }

  // The producer's side. The slot to fill next, or null while every slot
  // is with the consumer.
  Slot* Fillable() {
    const std::uint32_t filled = filled_.load(std::memory_order_relaxed);
    if (filled - emptied_.load(std::memory_order_acquire) == slot_count_) return nullptr;
    return &slots_[filled % slot_count_];
  }
  // Hands the slot from Fillable() to the consumer.
  void HandFilled() {
    filled_.store(filled_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    Changed();
  }

  // The consumer's side. The oldest filled slot, or null while none is.
  Slot* Filled() {
    const std::uint32_t emptied = emptied_.load(std::memory_order_relaxed);
    if (filled_.load(std::memory_order_acquire) == emptied) return nullptr;
    return &slots_[emptied % slot_count_];
  }
  // Gives the slot from Filled() back to the producer.
  void HandEmptied() {
    emptied_.store(emptied_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    Changed();
  }
  // Whether every slot is with the producer.
  bool AllEmptied() const {
    return filled_.load(std::memory_order_acquire) == emptied_.load(std::memory_order_acquire);
  }

  // The turn to do the helper's part. Whoever holds it may call Fillable()
  // and HandFilled() on the helper's behalf when the helper produces, or
  // Filled() and HandEmptied() when it consumes.
  bool TryTakeTurn() { return !turn_.exchange(true, std::memory_order_acquire); }
  void GiveTurn() {
    turn_.store(false, std::memory_order_release);
    Changed();
  }

  // A failure of the helper's part, seen by the other side at its next
  // hand-over; and the request that the helper thread end.
  void Fail() { failed_.store(true, std::memory_order_release); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  void Stop() {
    stop_.store(true, std::memory_order_release);
    Changed();
  }
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  // Waiting for the other side: read Changes(), look, and if there is
  // nothing to do, AwaitChange() with what was read. It returns once
  // anything was handed over, the turn given back or the stop requested
  // since. It spins only briefly: a partner without a processor may take
  // milliseconds, and a spin would keep from it a processor it shares.
  std::uint32_t Changes() const { return changes_.load(std::memory_order_acquire); }
  void AwaitChange(std::uint32_t seen) const {
    for (int i = 0; i < kSpins; ++i) {
      if (changes_.load(std::memory_order_acquire) != seen) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    while (changes_.load(std::memory_order_acquire) == seen) {
      changes_.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  static constexpr int kSpins = 64;

  void Changed() {
    changes_.fetch_add(1, std::memory_order_acq_rel);
    changes_.notify_all();
  }

  std::size_t slot_size_;
  std::uint32_t slot_count_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::uint32_t> filled_{0};
  std::atomic<std::uint32_t> emptied_{0};
  std::atomic<bool> turn_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> changes_{0};
};

}  // namespace insertquote::platform
