#pragma once

// GoogleTest's own customisation point, used by the Windows builds only.
// They use the system's own threads, where the C++ library has no
// std::mutex: GoogleTest locks with its Win32 mutex already, and only its
// Notification (which it uses to start threads in its own tests) needs
// std::mutex. This one waits on an atomic flag instead.

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) Sleep(1);
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
