#include "platform/read_ahead_posix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace insertquote::platform {

bool ReadAhead::Start() {
  thread_ = StartHelperThread([this] { Run(); });
  return thread_.joinable();
}

bool ReadAhead::Next(std::size_t most, std::string_view& bytes) {
  bytes = {};
  if (ended_) return true;
  if (current_ != nullptr && offset_ == current_->size) {
    offset_ = 0;
    if (alone_left_ > 0) {
      // Reading alone: the next piece goes into the same slot, and the
      // thread is not woken for it.
      ReadInto(*current_);
      alone_left_ -= std::min(alone_left_, ring_.slot_size());
    } else {
      // The slot is used up: it goes back to the thread, and the turn
      // too at the end of a span alone.
      ring_.HandEmptied();
      current_ = nullptr;
      if (std::exchange(alone_, false)) ring_.GiveTurn();
    }
  }
  for (std::uint32_t seen; current_ == nullptr;) {
    seen = ring_.Changes();
    if ((current_ = ring_.Filled()) != nullptr) break;
    if (ring_.TryTakeTurn()) {
      // The thread has not got to it: read the piece here. Where it has
      // read nothing since the last time (once it has read at all: a
      // thread just started has had no chance yet), keep the reading for
      // a span.
      const bool thread_read = thread_read_.exchange(false);
      thread_has_read_ |= thread_read;
      if (ReadPiece() && thread_has_read_ && !thread_read && !read_to_end_) {
        alone_span_ = NextAloneSpan(alone_span_, first_alone_span_, false);
        longest_alone_span_ = std::max(longest_alone_span_, alone_span_);
        alone_left_ = alone_span_ - std::min(alone_span_, ring_.slot_size());
        alone_ = true;
      } else {
        alone_span_ = thread_read ? 0 : alone_span_;
        ring_.GiveTurn();
      }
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
  ReadInto(*slot);
  ring_.HandFilled();
  return true;
}

// With the turn held: reads the next piece into `slot`.
void ReadAhead::ReadInto(HandOff::Slot& slot) {
  ssize_t n;
  do {
    n = read(fd_, slot.bytes.get(), ring_.slot_size());
  } while (n < 0 && errno == EINTR);
  slot.failed = n < 0;
  slot.size = n > 0 ? static_cast<std::size_t>(n) : 0;
  read_to_end_ = n <= 0;
}

void ReadAhead::Run() {
  for (std::uint32_t seen;;) {
    seen = ring_.Changes();
    if (ring_.stopping()) return;
    if (ring_.Fillable() != nullptr && ring_.TryTakeTurn()) {
      if (ReadPiece()) thread_read_.store(true);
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
