#pragma once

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
// reading one (another program has its processor), the caller reads the
// next piece itself.
class ReadAhead {
 public:
  // A few pieces ahead: enough that the caller rarely waits, few enough
  // that the bytes read are still in the processor's caches when used.
  static constexpr std::uint32_t kSlots = 4;

  // Reads `fd` in pieces of `piece_size` bytes (at least one), at most
  // `slots` of them ahead.
  ReadAhead(int fd, std::size_t piece_size, std::uint32_t slots = kSlots)
      : fd_(fd), ring_(piece_size, slots) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // False when no thread can be started; the caller then reads itself.
  bool Start();
  // The next bytes, at most `most`, valid until the next call; empty at
  // the end of the file. False when the system reported a read error.
  bool Next(std::size_t most, std::string_view& bytes);

 private:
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
  std::thread thread_;  // last: ended before the ring goes
};

}  // namespace insertquote::platform
