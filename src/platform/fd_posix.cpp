/*
 * Thin wrappers over POSIX descriptor calls that retry on EINTR and hide partial writes, so each
 * caller sees one result for the whole operation; the file copy builds on the full-write loop.
 */
#include "platform/fd_posix.h"

#include <poll.h>

#include <memory>

namespace insertquote::platform {

Fd OpenAt(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(directory, path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor someone else set non-blocking (a shared terminal or
      // pipe): wait until it takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready = {fd, POLLOUT, 0};
        // On EAGAIN it blocks in poll until the descriptor takes output, then retries the write; a
        // poll interrupted by a signal also retries.
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CopyFromStart(int from, int to, std::size_t piece) {
  if (piece == 0) piece = 1;
  const std::unique_ptr<char[]> buffer(new char[piece]);
  for (off_t offset = 0;;) {
    // pread at an explicit offset always starts at byte 0 and leaves the source descriptor's file
    // position unchanged.
    const ssize_t n = pread(from, buffer.get(), piece, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return false;
    offset += n;
  }
}

// EINVAL, which fsync gives for a descriptor that cannot be synchronized, counts as success.
bool FlushToDisk(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

}  // namespace insertquote::platform
