#include "platform/read_ahead_posix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/handoff_posix.h"

namespace insertquote::platform {

bool ReadAhead::Start() {
  for (Slot& slot : slots_) slot.bytes.reset(new char[piece_size_]);
  thread_ = StartHelperThread([this] { Run(); });
  return thread_.joinable();
}

bool ReadAhead::Next(std::size_t most, std::string_view& bytes) {
  bytes = {};
  if (ended_) return true;
  if (holding_ && offset_ == slots_[current_ % kSlots].size) {
    // The slot is used up: it goes back to the thread.
    holding_ = false;
    released_.store(++current_, std::memory_order_release);
    released_.notify_one();
    offset_ = 0;
  }
  if (!holding_) {
    for (std::uint32_t seen; (seen = produced_.load(std::memory_order_acquire)) == current_;) {
      AwaitChange(produced_, seen);
    }
    holding_ = true;
  }
  const Slot& slot = slots_[current_ % kSlots];
  if (slot.failed) {
    ended_ = true;
    return false;
  }
  if (slot.size == 0) {
    ended_ = true;
    return true;
  }
  const std::size_t n = std::min(most, slot.size - offset_);
  bytes = std::string_view(slot.bytes.get() + offset_, n);
  offset_ += n;
  return true;
}

void ReadAhead::Run() {
  for (std::uint32_t produced = 0;; ++produced) {
    for (std::uint32_t seen;
         produced - (seen = released_.load(std::memory_order_acquire)) == kSlots;) {
      if (stop_.load()) return;
      AwaitChange(released_, seen);
    }
    if (stop_.load()) return;
    Slot& slot = slots_[produced % kSlots];
    ssize_t n;
    do {
      n = read(fd_, slot.bytes.get(), piece_size_);
    } while (n < 0 && errno == EINTR);
    slot.failed = n < 0;
    slot.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    produced_.store(produced + 1, std::memory_order_release);
    produced_.notify_one();
    if (n <= 0) return;  // the end, or an error: nothing more to read
  }
}

void ReadAhead::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  // Moves the count the thread may be waiting on; it then sees the stop.
  released_.fetch_add(kSlots, std::memory_order_acq_rel);
  released_.notify_one();
  thread_.join();
}

}  // namespace insertquote::platform
