#include "platform/background_writer_posix.h"

#include <algorithm>
#include <cstring>

#include "platform/fd_posix.h"
#include "platform/handoff_posix.h"

namespace insertquote::platform {

bool BackgroundWriter::Write(std::string_view bytes) {
  if (failed_) return false;
  if (!thread_.joinable() && (written_directly_ < thread_from_ || !StartThread())) {
    written_directly_ += bytes.size();
    failed_ = !WriteAll(fd_, bytes);
    return !failed_;
  }
  while (!bytes.empty()) {
    Slot& slot = filling();
    const std::size_t n = std::min(bytes.size(), slot_size_ - slot.size);
    std::memcpy(slot.bytes.get() + slot.size, bytes.data(), n);
    slot.size += n;
    bytes.remove_prefix(n);
    if (slot.size == slot_size_ && !HandOver()) return false;
  }
  return true;
}

bool BackgroundWriter::Finish() {
  if (failed_) return false;
  if (!thread_.joinable()) return true;  // everything was written directly
  if (filling().size > 0 && !HandOver()) return false;
  const std::uint32_t produced = produced_.load(std::memory_order_relaxed);
  for (std::uint32_t seen; (seen = consumed_.load(std::memory_order_acquire)) != produced;) {
    AwaitChange(consumed_, seen);
  }
  failed_ = write_failed_.load();
  Stop();
  return !failed_;
}

// Gives the filled slot to the thread and moves on to the next one,
// waiting while every slot is still to be written.
bool BackgroundWriter::HandOver() {
  const std::uint32_t produced = produced_.load(std::memory_order_relaxed) + 1;
  produced_.store(produced, std::memory_order_release);
  Wake();
  for (std::uint32_t seen;
       produced - (seen = consumed_.load(std::memory_order_acquire)) == kSlots;) {
    AwaitChange(consumed_, seen);
  }
  filling().size = 0;
  failed_ = write_failed_.load();
  return !failed_;
}

bool BackgroundWriter::StartThread() {
  if (thread_refused_) return false;
  for (Slot& slot : slots_) slot.bytes.reset(new char[slot_size_]);
  thread_ = StartHelperThread([this] { Run(); });
  thread_refused_ = !thread_.joinable();
  return thread_.joinable();
}

void BackgroundWriter::Wake() {
  wakes_.fetch_add(1, std::memory_order_acq_rel);
  wakes_.notify_one();
}

void BackgroundWriter::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  Wake();
  thread_.join();
}

void BackgroundWriter::Run() {
  std::uint32_t consumed = 0;
  for (;;) {
    std::uint32_t produced;
    for (std::uint32_t seen = wakes_.load(std::memory_order_acquire);
         (produced = produced_.load(std::memory_order_acquire)) == consumed;
         seen = wakes_.load(std::memory_order_acquire)) {
      if (stop_.load()) return;
      AwaitChange(wakes_, seen);
    }
    for (; consumed != produced; ++consumed) {
      Slot& slot = slots_[consumed % kSlots];
      if (!write_failed_.load(std::memory_order_relaxed) &&
          !WriteAll(fd_, std::string_view(slot.bytes.get(), slot.size))) {
        write_failed_.store(true);
      }
      consumed_.store(consumed + 1, std::memory_order_release);
      consumed_.notify_one();
    }
  }
}

}  // namespace insertquote::platform
