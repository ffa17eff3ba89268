#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

namespace insertquote::platform {

// Owns a file descriptor and closes it on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now. False when the system reports an error that may mean lost
  // data (some file systems report a failed write only here); an
  // interrupted close has still closed the descriptor.
  bool Close() {
    if (fd_ < 0) return true;
    return close(std::exchange(fd_, -1)) == 0 || errno == EINTR;
  }

 private:
  int fd_ = -1;
};

// open()/openat() with close-on-exec, never taking a terminal as the
// controlling one, resumed after an interrupting signal.
Fd OpenAt(int directory, const char* path, int flags, mode_t mode = 0);

// Writes all of `bytes`, resuming after interruptions and short writes,
// and waiting when a non-blocking descriptor is full.
bool WriteAll(int fd, std::string_view bytes);

// Copies the whole of `from` (from its start) to the end of `to`, through
// a buffer of `piece` bytes (at least one).
bool CopyFromStart(int from, int to, std::size_t piece);

// fsync, where a file system that cannot flush (EINVAL) counts as done.
bool FlushToDisk(int fd);

}  // namespace insertquote::platform
