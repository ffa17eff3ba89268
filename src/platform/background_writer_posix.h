#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/io_sizes.h"

namespace insertquote::platform {

// Writes to a file descriptor from a second thread, so that storing the
// result overlaps producing it. The first `write_thread_from` bytes (see
// IoSizes) are written directly by the calling thread. Past that, the
// bytes are copied into a ring of kSlots buffers of `write_slot` bytes
// that the thread writes out. Where no thread can be started, everything
// is written directly.
class BackgroundWriter {
 public:
  // A few: the caller fills one while the thread writes another, and the
  // rest take up the short stalls of either side.
  static constexpr std::uint32_t kSlots = 4;

  explicit BackgroundWriter(int fd, const IoSizes& sizes = {})
      : fd_(fd),
        thread_from_(sizes.write_thread_from),
        slot_size_(sizes.write_slot > 0 ? sizes.write_slot : 1) {}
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
  std::size_t thread_from_;
  std::size_t slot_size_;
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
