#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/helper_thread_posix.h"
#include "platform/io_sizes.h"

namespace insertquote::platform {

// Writes to a file descriptor from a second thread, so that storing the
// result overlaps producing it. The first `write_thread_from` bytes (see
// IoSizes) are written directly by the calling thread. Past that, the
// bytes are copied into a ring of kSlots slots of `write_slot` bytes that
// the thread writes out (HandOff). When the ring is full and the thread
// has not even begun on it (another program has its processor), the
// calling thread writes the ring out itself and then writes directly for
// the next `write_alone_span` bytes, saving the copy, before it hands
// slots to the thread again. Each time it finds the thread behind again
// with not one slot written since, it goes alone twice as long as the
// last time; once the thread writes again, the span is back to its first
// length. So a thread that stays without a processor costs a few copies
// of the ring in all (their count grows with the logarithm of the size),
// and a single thread's speed remains. Where no thread pays or can be
// started, everything is written directly.
class BackgroundWriter {
 public:
  // A few: the caller fills one while the thread writes another, and the
  // rest take up the short stalls of either side.
  static constexpr std::uint32_t kSlots = 4;

  explicit BackgroundWriter(int fd, const IoSizes& sizes = {})
      : fd_(fd),
        thread_from_(sizes.write_thread_from),
        slot_size_(sizes.write_slot > 0 ? sizes.write_slot : 1),
        first_alone_span_(sizes.write_alone_span > 0 ? sizes.write_alone_span : 1) {}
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

  // The longest span written alone so far (NextAloneSpan).
  std::size_t longest_alone_span() const { return longest_alone_span_; }

 private:
  bool WriteDirectly(std::string_view bytes);
  bool HandOver();
  bool StartThread();
  std::uint64_t WriteFilledSlots();
  void Stop();
  void Run();

  int fd_;
  std::size_t thread_from_;
  std::size_t slot_size_;
  std::size_t first_alone_span_;
  bool failed_ = false;  // as seen by the calling thread
  std::uint64_t written_directly_ = 0;
  bool thread_refused_ = false;
  std::unique_ptr<HandOff> ring_;
  HandOff::Slot* filling_ = nullptr;
  // Bytes the calling thread still writes itself, holding the ring's turn,
  // after it took over from a thread that fell behind.
  std::size_t alone_left_ = 0;
  // The span of the last time alone (none yet: 0), the longest, and the
  // slots handed to the thread since this thread last gave the ring back.
  std::size_t alone_span_ = 0;
  std::size_t longest_alone_span_ = 0;
  std::uint64_t handed_since_alone_ = 0;
  std::thread thread_;  // last: ended before the ring goes
};

}  // namespace insertquote::platform
