#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/helper_thread_posix.h"

namespace insertquote::platform {

// Reads a regular file from a second thread, a few pieces ahead of the
// caller, so that copying the bytes out of the system overlaps working on
// the bytes already read. The pieces are handed over in place (HandOff):
// no copy. When the caller finds no piece ready and the thread is not
// reading one, the caller reads the next piece itself. When it finds the
// thread behind again with not one piece read since (another program has
// its processor), it keeps the reading to itself for a span of
// `alone_span` bytes, longer each time the thread is still found idle
// (NextAloneSpan): a thread without a processor is given few chances to
// be caught in the middle of a read the caller must wait for.
class ReadAhead {
 public:
  // A few pieces ahead: enough that the caller rarely waits, few enough
  // that the bytes read are still in the processor's caches when used.
  static constexpr std::uint32_t kSlots = 4;

  // Reads `fd` in pieces of `piece_size` bytes (at least one), at most
  // `slots` of them ahead; `alone_span` (at least one) is the first span
  // the caller reads alone once it has found the thread idle.
  ReadAhead(int fd, std::size_t piece_size, std::size_t alone_span, std::uint32_t slots = kSlots)
      : fd_(fd), ring_(piece_size, slots), first_alone_span_(alone_span > 0 ? alone_span : 1) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // False when no thread can be started; the caller then reads itself.
  bool Start();
  // The next bytes, at most `most`, valid until the next call; empty at
  // the end of the file. False when the system reported a read error.
  bool Next(std::size_t most, std::string_view& bytes);

  // The longest span read alone so far.
  std::size_t longest_alone_span() const { return longest_alone_span_; }

 private:
  void ReadInto(HandOff::Slot& slot);
  bool ReadPiece();
  void Run();
  void Stop();

  int fd_;
  HandOff ring_;
  // The caller's place: the slot it reads from and how far into it;
  // whether it has met the end or an error.
  HandOff::Slot* current_ = nullptr;
  std::size_t offset_ = 0;
  bool ended_ = false;
  // With the ring's turn: the end or an error has been read.
  bool read_to_end_ = false;
  // The caller's reading alone, the ring's turn kept and the pieces read
  // into the slot it holds: the bytes it still reads before giving both
  // back; the span of the last time alone (none yet: 0) and the longest.
  // Whether the thread has read a piece since the caller last took the
  // turn, and at all.
  std::size_t first_alone_span_;
  bool alone_ = false;
  std::size_t alone_left_ = 0;
  std::size_t alone_span_ = 0;
  std::size_t longest_alone_span_ = 0;
  std::atomic<bool> thread_read_{false};
  bool thread_has_read_ = false;
  std::thread thread_;  // last: ended before the ring goes
};

}  // namespace insertquote::platform
