#include "platform/background_writer_posix.h"

#include <algorithm>
#include <cstring>

#include "platform/fd_posix.h"

namespace insertquote::platform {

bool BackgroundWriter::Write(std::string_view bytes) {
  if (failed_) return false;
  if (!thread_.joinable() && !StartThread()) {
    written_directly_ += bytes.size();
    return WriteDirectly(bytes);
  }
  while (!bytes.empty()) {
    if (alone_left_ > 0) {
      const std::size_t n = std::min(bytes.size(), alone_left_);
      if (!WriteDirectly(bytes.substr(0, n))) return false;
      bytes.remove_prefix(n);
      alone_left_ -= n;
      if (alone_left_ == 0) ring_->GiveTurn();  // the thread may try again
      continue;
    }
    const std::size_t n = std::min(bytes.size(), slot_size_ - filling_->size);
    std::memcpy(filling_->bytes.get() + filling_->size, bytes.data(), n);
    filling_->size += n;
    bytes.remove_prefix(n);
    if (filling_->size == slot_size_ && !HandOver()) return false;
  }
  return true;
}

bool BackgroundWriter::Finish() {
  if (failed_) return false;
  if (!thread_.joinable()) return true;  // everything was written directly
  if (alone_left_ == 0 && filling_->size > 0) {
    ring_->HandFilled();
    filling_ = nullptr;
  }
  // The thread writes what is left, or this thread where it has not got
  // to it.
  for (std::uint32_t seen; seen = ring_->Changes(), !ring_->AllEmptied();) {
    if (ring_->TryTakeTurn()) {
      WriteFilledSlots();
      ring_->GiveTurn();
    } else {
      ring_->AwaitChange(seen);
    }
  }
  failed_ = ring_->failed();
  Stop();
  return !failed_;
}

bool BackgroundWriter::WriteDirectly(std::string_view bytes) {
  failed_ = !WriteAll(fd_, bytes);
  return !failed_;
}

// Gives the filled slot to the thread and takes the next one, waiting
// while every slot is still to be written. Where the thread has not begun
// on a full ring, this thread writes it out and goes on alone for a while.
bool BackgroundWriter::HandOver() {
  ring_->HandFilled();
  ++handed_since_alone_;
  for (std::uint32_t seen;;) {
    seen = ring_->Changes();
    if ((filling_ = ring_->Fillable()) != nullptr) break;
    if (ring_->TryTakeTurn()) {
      // Every slot handed over since the last time alone is written by
      // now: by the thread, or here.
      const bool thread_wrote = WriteFilledSlots() < handed_since_alone_;
      handed_since_alone_ = 0;
      alone_span_ = NextAloneSpan(alone_span_, first_alone_span_, thread_wrote);
      longest_alone_span_ = std::max(longest_alone_span_, alone_span_);
      alone_left_ = alone_span_;
    } else {
      ring_->AwaitChange(seen);
    }
  }
  filling_->size = 0;
  failed_ = ring_->failed();
  return !failed_;
}

bool BackgroundWriter::StartThread() {
  if (thread_refused_ || !HelperThreadPays(written_directly_, thread_from_)) return false;
  ring_ = std::make_unique<HandOff>(slot_size_, kSlots);
  thread_ = StartHelperThread([this] { Run(); });
  thread_refused_ = !thread_.joinable();
  if (thread_refused_) {
    ring_.reset();
    return false;
  }
  filling_ = ring_->Fillable();  // a new ring: every slot is free
  return filling_ != nullptr;
}

// With the turn held: writes every slot handed over, in order, and gives
// them back; after a failure, only gives them back. Returns how many
// slots it gave back.
std::uint64_t BackgroundWriter::WriteFilledSlots() {
  std::uint64_t count = 0;
  while (HandOff::Slot* slot = ring_->Filled()) {
    if (!ring_->failed() && !WriteAll(fd_, std::string_view(slot->bytes.get(), slot->size))) {
      ring_->Fail();
    }
    ring_->HandEmptied();
    ++count;
  }
  return count;
}

void BackgroundWriter::Stop() {
  if (!thread_.joinable()) return;
  ring_->Stop();
  thread_.join();
}

void BackgroundWriter::Run() {
  for (std::uint32_t seen;;) {
    seen = ring_->Changes();
    if (ring_->Filled() != nullptr) {
      if (ring_->TryTakeTurn()) {
        WriteFilledSlots();
        ring_->GiveTurn();
        continue;
      }
    } else if (ring_->stopping()) {
      return;
    }
    ring_->AwaitChange(seen);
  }
}

}  // namespace insertquote::platform
