#pragma once

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace insertquote::test {

// A thread of the system's own, joined by its owner: the Windows programs
// are built without the C++ library's std::thread.
class SystemThread {
 public:
  SystemThread() = default;
  explicit SystemThread(std::function<void()> work) : work_(std::move(work)) {
    handle_ = CreateThread(nullptr, 0, &SystemThread::Start, this, 0, nullptr);
    if (handle_ == nullptr) throw std::runtime_error("CreateThread failed");
  }
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;
  ~SystemThread() { Join(); }

  void Join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  static DWORD WINAPI Start(void* self) {
    static_cast<SystemThread*>(self)->work_();
    return 0;
  }

  std::function<void()> work_;
  HANDLE handle_ = nullptr;
};

}  // namespace insertquote::test
