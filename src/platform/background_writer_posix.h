#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

namespace insertquote::platform {

// Writes to a file descriptor from a second thread, so that storing the
// result overlaps producing it. The first kThreadFrom bytes are written
// directly by the calling thread: below that size, starting the thread
// and touching the memory of its ring cost more than the overlap saves (a
// result of 8 MiB was slower with it, one of 64 MiB much faster). Past
// that, the bytes are copied into a ring of kSlots buffers of kSlotSize
// that the thread writes out. Where no thread can be started, everything
// is written directly.
class BackgroundWriter {
 public:
  static constexpr std::size_t kThreadFrom = 16 << 20;
  static constexpr std::size_t kSlotSize = 256 * 1024;
  static constexpr std::uint32_t kSlots = 4;

  explicit BackgroundWriter(int fd) : fd_(fd) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  // Waits for the writes under way; what is not yet handed over is dropped.
  ~BackgroundWriter() { Stop(); }

  // Writes `bytes`, or takes a copy for the thread to write. False when a
  // write has failed, this one or an earlier one; no byte is written after
  // a failure.
  bool Write(std::string_view bytes);
  // Writes what is gathered and waits until every byte is written. False
  // when any write failed.
  bool Finish();

 private:
  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  bool HandOver();
  bool StartThread();
  void Wake();
  void Stop();
  void Run();
  Slot& filling() { return slots_[produced_.load(std::memory_order_relaxed) % kSlots]; }

  int fd_;
  Slot slots_[kSlots];
  bool failed_ = false;  // as seen by the calling thread
  std::size_t written_directly_ = 0;
  bool thread_refused_ = false;
  std::thread thread_;
  // Slots handed over and slots written, counted since the start; the
  // writing thread owns the slots between the two counts.
  std::atomic<std::uint32_t> produced_{0};
  std::atomic<std::uint32_t> consumed_{0};
  std::atomic<bool> write_failed_{false};
  std::atomic<bool> stop_{false};
  // Changed whenever the thread has something new to look at.
  std::atomic<std::uint32_t> wakes_{0};
};

}  // namespace insertquote::platform
