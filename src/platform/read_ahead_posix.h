#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

namespace insertquote::platform {

// Reads a regular file from a second thread, a few pieces ahead of the
// caller, so that copying the bytes out of the system overlaps working on
// the bytes already read. The pieces are handed over in place: no copy.
class ReadAhead {
 public:
  // A few pieces ahead: enough that the caller rarely waits, few enough
  // that the bytes read are still in the processor's caches when used.
  static constexpr std::uint32_t kSlots = 4;

  // Reads `fd` in pieces of `piece_size` bytes (at least one).
  ReadAhead(int fd, std::size_t piece_size)
      : fd_(fd), piece_size_(piece_size > 0 ? piece_size : 1) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // False when no thread can be started; the caller then reads itself.
  bool Start();
  // The next bytes, at most `most`, valid until the next call; empty at
  // the end of the file. False when the system reported a read error.
  bool Next(std::size_t most, std::string_view& bytes);

 private:
  struct Slot {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    bool failed = false;
  };

  void Run();
  void Stop();

  int fd_;
  std::size_t piece_size_;
  Slot slots_[kSlots];
  std::thread thread_;
  // The caller's place: the slot it reads from (counted since the start)
  // and how far into it; whether it has met the end or an error.
  std::uint32_t current_ = 0;
  std::size_t offset_ = 0;
  bool holding_ = false;
  bool ended_ = false;
  // Pieces read and pieces given back, counted since the start; the
  // caller owns the slots between the two counts.
  std::atomic<std::uint32_t> produced_{0};
  std::atomic<std::uint32_t> released_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace insertquote::platform
