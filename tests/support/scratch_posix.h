#pragma once

// Helpers for tests of the system layer's threads: bytes that show a
// misplaced piece, a scratch file, and the count of this process's threads.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace insertquote::test {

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

// The threads of this process, or -1 when they cannot be counted.
inline int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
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

}  // namespace insertquote::test
