#include "platform/read_ahead_posix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace insertquote::platform {

bool ReadAhead::Start() {
  thread_ = StartHelperThread([this] { Run(); });
  return thread_.joinable();
}

bool ReadAhead::Next(std::size_t most, std::string_view& bytes) {
  bytes = {};
  if (ended_) return true;
  if (current_ != nullptr && offset_ == current_->size) {
    // The slot is used up: it goes back to the thread.
    ring_.HandEmptied();
    current_ = nullptr;
    offset_ = 0;
  }
  for (std::uint32_t seen; current_ == nullptr;) {
    seen = ring_.Changes();
    if ((current_ = ring_.Filled()) != nullptr) break;
    if (ring_.TryTakeTurn()) {
      // The thread has not got to it: read the piece here.
      ReadPiece();
      ring_.GiveTurn();
    } else {
      ring_.AwaitChange(seen);
    }
  }
  if (current_->failed) {
    ended_ = true;
    return false;
  }
  if (current_->size == 0) {
    ended_ = true;
    return true;
  }
  const std::size_t n = std::min(most, current_->size - offset_);
  bytes = std::string_view(current_->bytes.get() + offset_, n);
  offset_ += n;
  return true;
}

// With the turn held: reads the next piece into a free slot and hands it
// over; an empty piece is the end, a failed one an error, and nothing is
// read after either. False when there was nothing to do.
bool ReadAhead::ReadPiece() {
  HandOff::Slot* slot = ring_.Fillable();
  if (read_to_end_ || slot == nullptr) return false;
  ssize_t n;
  do {
    n = read(fd_, slot->bytes.get(), ring_.slot_size());
  } while (n < 0 && errno == EINTR);
  slot->failed = n < 0;
  slot->size = n > 0 ? static_cast<std::size_t>(n) : 0;
  read_to_end_ = n <= 0;
  ring_.HandFilled();
  return true;
}

void ReadAhead::Run() {
  for (std::uint32_t seen;;) {
    seen = ring_.Changes();
    if (ring_.stopping()) return;
    if (ring_.Fillable() != nullptr && ring_.TryTakeTurn()) {
      ReadPiece();
      const bool end = read_to_end_;
      ring_.GiveTurn();
      if (end) return;  // nothing more to read
      continue;
    }
    ring_.AwaitChange(seen);
  }
}

void ReadAhead::Stop() {
  if (!thread_.joinable()) return;
  ring_.Stop();
  thread_.join();
}

}  // namespace insertquote::platform
