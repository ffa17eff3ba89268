#pragma once

// Helpers for tests of the system layer's threads: bytes that show a
// misplaced piece, a scratch file, and a reader that empties a pipe.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace insertquote::test {

// Ignores SIGPIPE while it lives: a reader that gives up closes its end,
// and a write to it then fails instead of the test dying.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored() : old_handler_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~PipeSignalIgnored() { std::signal(SIGPIPE, old_handler_); }
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

 private:
  void (*old_handler_)(int);
};

// Bytes that differ from position to position, so that a piece written
// twice, dropped or out of order shows.
inline std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A temporary file, removed when closed, holding `bytes` and open at its
// start.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes = "") : file_(std::tmpfile()) {
    if (file_ == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
    lseek(fd(), 0, SEEK_SET);
  }
  ~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  int fd() const { return file_ != nullptr ? fileno(file_) : -1; }
  // Everything the file holds now.
  std::string Contents() const {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n;
         (n = pread(fd(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  std::FILE* file_;
};

// A fresh directory under the temporary directory, removed with what it
// holds; path() is empty when none could be made.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string name =
        (std::filesystem::temp_directory_path() / "insertquote-unit-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to the file `name` in the directory; its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string path = *this / name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    }
    return path;
  }
  // What the file `name` holds; empty when it cannot be read.
  std::string Read(const std::string& name) const {
    std::string bytes;
    const int fd = open((*this / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
  }

 private:
  std::string path_;
};

// Reads everything that arrives at the reading end `fd` (a pipe, a FIFO),
// from a thread of its own, and closes it at the end. It stops once
// Finish() was called and no writer is left, or after a minute: it then
// closes its end, so that a writer that never ends gets EPIPE instead of
// waiting forever (the test ignores SIGPIPE).
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~Drain() { Finish(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Waits until every writer has closed and everything is read.
  const std::string& Finish() {
    finishing_.store(true);
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }
  bool timed_out() const { return timed_out_; }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[65536];
    while (!(timed_out_ = std::chrono::steady_clock::now() > deadline)) {
      // Read before looking at finishing_: a writer closes before the
      // test calls Finish(), so an end of file seen after it is the end.
      const bool finishing = finishing_.load();
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        bytes_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        if (finishing) break;
        usleep(1000);  // a FIFO that no writer has opened yet
      } else if (errno == EAGAIN) {
        pollfd wait = {fd_, POLLIN, 0};
        poll(&wait, 1, 20);
      } else if (errno != EINTR) {
        break;
      }
    }
    close(fd_);
  }

  int fd_;
  std::string bytes_;
  std::atomic<bool> finishing_{false};
  bool timed_out_ = false;
  std::thread thread_;
};

}  // namespace insertquote::test
